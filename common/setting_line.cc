#include "common/setting_line.h"

#include "common/settings.h"

namespace halvex {

namespace {

std::string Prefix(std::string_view key, std::string_view name) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return "Setting " + std::string(name) + " of HKLM\\" + std::string(key) + " = ";
}

}  // namespace

std::string SettingLine(std::string_view key, std::string_view name, std::string_view value) {
  const SettingValue* setting = FindSettingValue(key, name);
  // A value missing from the table counts as a secret: better unshown than leaked.
  if ((setting == nullptr || setting->secret) && !value.empty()) {
    return Prefix(key, name) + "(a secret, not shown)";
  }
  return Prefix(key, name) + "\"" + std::string(value) + "\"";
}

std::string SettingLine(std::string_view key, std::string_view name, int64_t value) {
  return Prefix(key, name) + std::to_string(value);
}

}  // namespace halvex
