// The error of a settings write that the registry refuses: the settings key cannot be opened
// or created for writing (a store the user may not write, a protected key). Its text is the
// built-in one; the form shows it in its own language.
#pragma once

#include <stdexcept>

namespace halvex::applet {

inline constexpr char kNoRegistryRights[] = "Нет прав записи в системный реестр!";

class ENoRegistryRights : public std::runtime_error {
 public:
  ENoRegistryRights() : std::runtime_error(kNoRegistryRights) {}
};

}  // namespace halvex::applet
