#include "common/halvex_crypto.h"

#include <unistd.h>

#include <stdexcept>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"

namespace halvex {
namespace {

// A missing or empty setting gives the built-in key; store errors are left to the caller, as
// scrambling with a key other than the configured one would store or read wrong secrets.
std::string KeySetting(platform::Registry& registry, const char* name, const char* built_in) {
  if (registry.GetDataType(name) != platform::RegType::kSz) return built_in;
  std::string key = Utf8ToCp1251(registry.ReadString(name));
  return key.empty() ? std::string(built_in) : key;
}

}  // namespace

std::string XorWithKey(std::string_view text, std::string_view key) {
  std::string out(text);
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  }
  return out;
}

std::string XorWithAccountKey(std::string_view text, std::string_view account_key) {
  return XorWithKey(text, account_key);
}

std::string XorWithAccountKey(std::string_view text) {
  return XorWithKey(text, ConfiguredScrambleKeys().account);
}

std::string XorWithArchiveKey(std::string_view text, std::string_view archive_key) {
  return XorWithKey(text, archive_key);
}

std::string XorWithArchiveKey(std::string_view text) {
  return XorWithKey(text, ConfiguredScrambleKeys().archive);
}

std::string ArchivePassword(std::string_view marker, std::string_view archive_key) {
  return XorWithArchiveKey(marker, archive_key);
}

std::string ArchivePassword(std::string_view marker) { return XorWithArchiveKey(marker); }

void CheckArchivePassword(std::string_view marker, std::string_view archive_key) {
  if (ArchivePassword(marker, archive_key).find('\0') == std::string::npos) return;
  throw std::runtime_error(
      "The archive key (ArchiveKey) cannot be used: it has a character of the mail marker at the "
      "same place, which puts the byte 0 into the archive password, and the ZIP encryption "
      "cannot take that");
}

void CheckArchivePassword(std::string_view marker) {
  CheckArchivePassword(marker, ConfiguredScrambleKeys().archive);
}

ScrambleKeys ReadScrambleKeys(platform::Registry& registry) {
  ScrambleKeys keys{kDefaultAccountKey, kDefaultArchiveKey};
  if (!registry.OpenKeyReadOnly(SettingsKey)) return keys;
  keys.account = KeySetting(registry, kAccountKey, kDefaultAccountKey);
  keys.archive = KeySetting(registry, kArchiveKey, kDefaultArchiveKey);
  registry.CloseKey();
  return keys;
}

const ScrambleKeys& ConfiguredScrambleKeys() {
  // A failed read throws and is tried again at the next call.
  static const ScrambleKeys keys = [] {
    // A machine without a store has no settings: no need to create one for that.
    std::string path = platform::DefaultRegistryStorePath();
    if (::access(path.c_str(), F_OK) != 0) {
      return ScrambleKeys{kDefaultAccountKey, kDefaultArchiveKey};
    }
    platform::Registry registry(path, platform::RegAccess::kRead);
    return ReadScrambleKeys(registry);
  }();
  return keys;
}

}  // namespace halvex
