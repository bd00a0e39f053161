#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace halvex {

// Opens the key `path` of the settings as a service does: with the access of `registry` and,
// when `can_create`, creating it when missing. Where the process may not write the store at
// all (the services' account reads the settings and never changes them; administrators write
// them), the key is opened read-only instead, and a missing key stays missing. A key protected
// in a store the process may write is refused as the registry refuses it (no rights). False
// when the key is not opened.
bool OpenSettingsKey(platform::Registry& registry, const std::string& path, bool can_create);

// Reads of one registry key's settings: a value is taken when the key is open and the value
// exists, else its default; one of another type throws (the registry's error).
class SettingsReader {
 public:
  SettingsReader(platform::Registry& registry, bool key_open)
      : registry_(registry), key_open_(key_open) {}

  bool Exists(const char* name);
  int32_t Integer(const char* name, int32_t default_value);
  std::string Text(const char* name, const std::string& default_value);
  double Float(const char* name, double default_value);
  // An account value (common/registry_binary_string.h); empty when the key is not open.
  std::string Account(const char* name);

 private:
  platform::Registry& registry_;
  bool key_open_;
};

}  // namespace halvex
