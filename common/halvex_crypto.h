// The two self-inverse scramblers and the mail markers with their archive passwords.
//
// Both scramblers combine the bytes of a text with a key repeated over its length (exclusive
// or), so applying one twice gives the text back. They work on bytes: account values are
// scrambled in their windows-1251 form (common/registry_binary_string.h does the conversion).
// The result may hold the byte 0.
//
// The keys are settings (`AccountKey`, `ArchiveKey` of SettingsKey, REG_SZ) whose defaults are
// the built-in keys below; the forms without a key argument use the configured key, read once
// per process from the default registry store (a missing store, key or value, an empty value or
// one of another type gives the built-in key; a store that cannot be read throws
// platform::RegistryError rather than scrambling with a wrong key). Every program must see the
// same keys; the archive key is agreed with the web side. All functions may be called from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

namespace platform {
class Registry;
}

inline constexpr char kDefaultAccountKey[] = "Qm7#vR2x!Lp9@Kd4Zs";
inline constexpr char kDefaultArchiveKey[] = "hT5&wN8q$Ej3*Gb6Yc";

// The subject of the export letters and the source of the export archive password.
inline constexpr char kExportMarker[] = "MervoToWeb";
// The subject an incoming letter must carry and the source of the intake archive password.
inline constexpr char kIntakeMarker[] = "WebForMervo";

// Byte i of `text` exclusive-or byte (i mod key length) of `key`. An empty key leaves the text
// as it is (the settings never yield one).
std::string XorWithKey(std::string_view text, std::string_view key);

std::string XorWithAccountKey(std::string_view text, std::string_view account_key);
std::string XorWithAccountKey(std::string_view text);
std::string XorWithArchiveKey(std::string_view text, std::string_view archive_key);
std::string XorWithArchiveKey(std::string_view text);

// The password of the archives of one direction: the marker scrambled with the archive key.
// Computed when needed, never stored. An empty marker gives an empty password (no encryption).
// A key that shares a character with the marker at the same position puts a byte 0 into the
// password; the built-in keys and markers do not.
std::string ArchivePassword(std::string_view marker, std::string_view archive_key);
std::string ArchivePassword(std::string_view marker);

// Throws std::runtime_error with a text for the administrator when the archive key makes the
// archive password of `marker` unusable: one holding the byte 0, which the ZIP encryption cannot
// take (every package would fail). The programs check it at their start.
void CheckArchivePassword(std::string_view marker, std::string_view archive_key);
void CheckArchivePassword(std::string_view marker);

// The keys as bytes of windows-1251, read from SettingsKey of `registry`'s store without
// creating or changing anything (it closes the registry's current key). Throws RegistryError.
struct ScrambleKeys {
  std::string account;
  std::string archive;
};
ScrambleKeys ReadScrambleKeys(platform::Registry& registry);
// The configured keys of this process, read on first use from the default store.
const ScrambleKeys& ConfiguredScrambleKeys();

}  // namespace halvex
