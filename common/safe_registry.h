// `TSafeRegistry`: the registry class with typed reads that fall back to a default.
//
// Each Def read returns the stored value of the open key, or Default when the value is missing,
// of another type, or cannot be read for any other reason (no key open, store error): the error
// is swallowed. A damaged store is not swallowed (platform::RegistryStoreDamaged): it holds no
// value to default. The plain reads of the base class still throw. Not thread-safe, like
// Registry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace halvex {

// The same reads for any registry object.
int32_t SafeReadIntegerDef(platform::Registry& registry, const std::string& name,
                           int32_t default_value);
// On when the stored integer is not 0.
bool SafeReadBoolDef(platform::Registry& registry, const std::string& name, bool default_value);
std::string SafeReadStringDef(platform::Registry& registry, const std::string& name,
                              const std::string& default_value);

class TSafeRegistry : public platform::Registry {
 public:
  using platform::Registry::Registry;

  int32_t ReadIntegerDef(const std::string& name, int32_t default_value) {
    return SafeReadIntegerDef(*this, name, default_value);
  }
  bool ReadBoolDef(const std::string& name, bool default_value) {
    return SafeReadBoolDef(*this, name, default_value);
  }
  std::string ReadStringDef(const std::string& name, const std::string& default_value) {
    return SafeReadStringDef(*this, name, default_value);
  }
};

}  // namespace halvex
