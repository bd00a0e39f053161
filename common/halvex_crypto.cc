#include "common/halvex_crypto.h"

#include <unistd.h>

#include "common/codepage.h"
#include "common/safe_registry.h"
#include "common/settings.h"

namespace halvex {
namespace {

std::string KeySetting(platform::Registry& registry, const char* name, const char* built_in) {
  std::string key = Utf8ToCp1251(SafeReadStringDef(registry, name, ""));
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

ScrambleKeys ReadScrambleKeys(platform::Registry& registry) {
  ScrambleKeys keys{kDefaultAccountKey, kDefaultArchiveKey};
  try {
    if (!registry.OpenKeyReadOnly(SettingsKey)) return keys;
  } catch (const std::exception&) {
    return keys;
  }
  keys.account = KeySetting(registry, kAccountKey, kDefaultAccountKey);
  keys.archive = KeySetting(registry, kArchiveKey, kDefaultArchiveKey);
  registry.CloseKey();
  return keys;
}

const ScrambleKeys& ConfiguredScrambleKeys() {
  static const ScrambleKeys keys = [] {
    try {
      // A machine without a store has no settings: no need to create one for that.
      std::string path = platform::DefaultRegistryStorePath();
      if (::access(path.c_str(), F_OK) != 0) return ScrambleKeys{kDefaultAccountKey, kDefaultArchiveKey};
      platform::Registry registry(path, platform::RegAccess::kRead);
      return ReadScrambleKeys(registry);
    } catch (const std::exception&) {
      return ScrambleKeys{kDefaultAccountKey, kDefaultArchiveKey};
    }
  }();
  return keys;
}

}  // namespace halvex
