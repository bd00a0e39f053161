// The errors of a settings write that the registry refuses: the settings key cannot be opened
// or created for writing (a store the user may not write, a protected key), or another key of
// the save cannot. Their texts are the built-in ones; the form shows them in its own language.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvex::applet {

inline constexpr char kNoRegistryRights[] = "Нет прав записи в системный реестр!";

class ENoRegistryRights : public std::runtime_error {
 public:
  ENoRegistryRights() : std::runtime_error(kNoRegistryRights) {}
};

// Keys of a save beside the settings key (the mail subkeys) that cannot be opened or created
// for writing; a save that meets one writes nothing at all.
class ESettingsNotWritable : public ENoRegistryRights {
 public:
  explicit ESettingsNotWritable(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  // Their paths, as the settings contract names them (common/settings.h).
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
};

// A key path as halvex-reg takes it: "HKLM\" and the path without a trailing backslash.
inline std::string RegistryEditorKeyPath(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return "HKLM\\" + key;
}

}  // namespace halvex::applet
