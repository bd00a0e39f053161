#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace halvex {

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
