#include "settings_applet/module/value_type_check.h"

#include <QString>
#include <string_view>

#include "common/settings.h"
#include "platform/base/ascii_case.h"
#include "settings_applet/form/registry_rights_error.h"
#include "settings_applet/language/language_form.h"

namespace halvex::applet {
namespace {

using platform::RegType;

// The message with its parts: %1 the value, %2 its key as halvex-reg names it, %3 the stored
// type, %4 the type of the contract.
std::string Message(const std::string& text, const EWrongValueType& error) {
  return QString::fromStdString(text)
      .arg(QString::fromStdString(error.name()),
           QString::fromStdString(RegistryEditorKeyPath(error.key())),
           QString::fromStdString(error.stored_type()),
           QString::fromStdString(error.contract_type()))
      .toStdString();
}

// Key paths compare without regard to letter case and to backslashes at either end.
bool SameKey(std::string_view a, std::string_view b) {
  auto trimmed = [](std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return path;
  };
  return EqualsIgnoreCase(trimmed(a), trimmed(b));
}

// Whether a value of `type` and `size` bytes can be read as the contract's `contract_type`.
bool TakesStoredType(const std::string& contract_type, RegType type, int size) {
  const bool text = type == RegType::kSz || type == RegType::kExpandSz;
  if (contract_type == "REG_DWORD") return type == RegType::kDword && size == 4;
  if (contract_type == "REG_SZ") return text;
  // The contract's one binary value, TrnDate, holds a double.
  if (contract_type == "REG_BINARY") return type == RegType::kBinary && size == 8;
  // An account value: scrambled bytes, or the scrambled text still kept as text.
  if (contract_type == "REG_ACCOUNT") {
    return text || (type == RegType::kBinary && size <= kMaxAccountValueLength);
  }
  return true;
}

}  // namespace

EWrongValueType::EWrongValueType(std::string key, std::string name, std::string stored_type,
                                 std::string contract_type)
    : platform::RegistryError("Invalid data type for '" + name + "'"),
      key_(std::move(key)),
      name_(std::move(name)),
      stored_type_(std::move(stored_type)),
      contract_type_(std::move(contract_type)) {}

std::string WrongValueTypeMessage(const EWrongValueType& error, int lang_id) {
  return Message(LanguageText(lang_id, "rstrWrongValueType"), error);
}

std::optional<EWrongValueType> FindWrongValueType(platform::Registry& registry) {
  if (!registry.HasCurrentKey()) return std::nullopt;
  for (const SettingValue& value : kSettingValues) {
    if (!SameKey(value.key, registry.CurrentPath()) || !registry.ValueExists(value.name)) continue;
    const RegType type = registry.GetDataType(value.name);
    if (TakesStoredType(value.type, type, registry.GetDataSize(value.name))) continue;
    return EWrongValueType(value.key, value.name, platform::RegTypeName(type), value.type);
  }
  return std::nullopt;
}

}  // namespace halvex::applet
