#include "common/safe_registry.h"

#include <exception>

namespace halvex {

int32_t SafeReadIntegerDef(platform::Registry& registry, const std::string& name,
                           int32_t default_value) {
  try {
    return registry.ReadInteger(name);
  } catch (const platform::RegistryStoreDamaged&) {
    throw;  // a damaged store is no missing value
  } catch (const std::exception&) {
    return default_value;
  }
}

bool SafeReadBoolDef(platform::Registry& registry, const std::string& name, bool default_value) {
  try {
    return registry.ReadInteger(name) != 0;
  } catch (const platform::RegistryStoreDamaged&) {
    throw;  // a damaged store is no missing value
  } catch (const std::exception&) {
    return default_value;
  }
}

std::string SafeReadStringDef(platform::Registry& registry, const std::string& name,
                              const std::string& default_value) {
  try {
    return registry.ReadString(name);
  } catch (const platform::RegistryStoreDamaged&) {
    throw;  // a damaged store is no missing value
  } catch (const std::exception&) {
    return default_value;
  }
}

}  // namespace halvex
