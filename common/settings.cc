#include "common/settings.h"

#include "platform/base/ascii_case.h"

namespace halvex {

namespace {

// A key path without the backslashes that may end it ("...\POP3\Mervo\" is "...\POP3\Mervo").
std::string_view WithoutTrailingBackslash(std::string_view key) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

}  // namespace

bool SettingFlagOn(int32_t value) { return value == 1; }

const SettingValue* FindSettingValue(std::string_view key, std::string_view name) {
  for (const SettingValue& value : kSettingValues) {
    if (EqualsIgnoreCase(WithoutTrailingBackslash(value.key), WithoutTrailingBackslash(key)) &&
        EqualsIgnoreCase(value.name, name)) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace halvex
