/*
 * Reads settings from one registry key, giving defaults for what is absent. Integer, Text and
 * Float all ask Exists first, which tests the open flag before the registry, so a key that is not
 * open is never queried.
 */
#include "common/settings_reader.h"

#include "common/registry_binary_string.h"

namespace halvex {

bool OpenSettingsKey(platform::Registry& registry, const std::string& path, bool can_create) {
  if (registry.OpenKey(path, can_create)) return true;
  return !registry.StoreWritable() && registry.OpenKeyReadOnly(path);
}

bool SettingsReader::Exists(const char* name) { return key_open_ && registry_.ValueExists(name); }

int32_t SettingsReader::Integer(const char* name, int32_t default_value) {
  return Exists(name) ? registry_.ReadInteger(name) : default_value;
}

std::string SettingsReader::Text(const char* name, const std::string& default_value) {
  return Exists(name) ? registry_.ReadString(name) : default_value;
}

double SettingsReader::Float(const char* name, double default_value) {
  return Exists(name) ? registry_.ReadFloat(name) : default_value;
}

// Tests only the open flag; a missing value is left to ReadAccountValue.
std::string SettingsReader::Account(const char* name) {
  return key_open_ ? ReadAccountValue(registry_, name) : std::string();
}

}  // namespace halvex
