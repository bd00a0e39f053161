#include "common/halvex_crypto.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

TEST(ScramblerTest, BuiltInKeysAndMarkersHaveTheirLengths) {
  EXPECT_EQ(std::string(kDefaultAccountKey).size(), 18u);
  EXPECT_EQ(std::string(kDefaultArchiveKey).size(), 18u);
  EXPECT_EQ(std::string(kExportMarker).size(), 10u);
  EXPECT_EQ(std::string(kIntakeMarker).size(), 11u);
}

TEST(ScramblerTest, ScramblingTwiceGivesTheTextBack) {
  const std::string key = kDefaultAccountKey;
  const std::string cases[] = {
      "",
      "a",
      "user@example.org",
      std::string(250, 'z'),
      Utf8ToCp1251("пароль с пробелами"),
      key,  // scrambles to 18 zero bytes
      std::string("\0\xff\x80", 3),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string scrambled = XorWithAccountKey(text, key);
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(XorWithAccountKey(scrambled, key), text);
    EXPECT_EQ(XorWithArchiveKey(XorWithArchiveKey(text, "k"), "k"), text);
  }
  EXPECT_EQ(XorWithAccountKey(key, key), std::string(18, '\0'));
}

TEST(ScramblerTest, KeyRepeatsOverLongTexts) {
  const std::string key = "ABCDEFGHIJKLMNOPQR";
  std::string text(40, '\0');  // scrambling zeros shows the key stream itself
  std::string stream = XorWithAccountKey(text, key);
  EXPECT_EQ(stream.substr(0, 18), key);
  EXPECT_EQ(stream[18], 'A');  // character 19 meets the first key character
  EXPECT_EQ(stream[19], 'B');
  EXPECT_EQ(stream.substr(36), "ABCD");
}

TEST(ScramblerTest, ArchivePasswordsOfTheBuiltInMarkers) {
  for (const char* marker : {kExportMarker, kIntakeMarker}) {
    SCOPED_TRACE(marker);
    std::string password = ArchivePassword(marker, kDefaultArchiveKey);
    EXPECT_EQ(password.size(), std::string(marker).size());
    // A zero byte would cut the password short where the ZIP code takes a C string.
    EXPECT_EQ(password.find('\0'), std::string::npos);
    EXPECT_NE(password, marker);
    EXPECT_EQ(XorWithArchiveKey(password, kDefaultArchiveKey), marker);
  }
  EXPECT_NE(ArchivePassword(kExportMarker, kDefaultArchiveKey),
            ArchivePassword(kIntakeMarker, kDefaultArchiveKey));
  EXPECT_EQ(ArchivePassword("", kDefaultArchiveKey), "");
}

// The configured keys are read once per process, so each case runs in a child of its own.
int InChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key with a marker's character at the same place gives a password with the byte 0, which
// the ZIP encryption cannot take: the programs refuse it at their start.
TEST(ScramblerTest, ArchiveKeyThatGivesAByteZeroIsRefused) {
  struct Case {
    const char* key;
    bool export_usable, intake_usable;
  } cases[] = {
      {kDefaultArchiveKey, true, true},
      {"M-0123456789abcdef", false, true},   // "MervoToWeb" begins with M
      {"W-0123456789abcdef", true, false},   // "WebForMervo" begins with W
      {"Xe0123456789abcdef", false, false},  // both have "e" second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    for (const auto& [marker, usable] :
         {std::pair{kExportMarker, c.export_usable}, std::pair{kIntakeMarker, c.intake_usable}}) {
      if (usable) {
        EXPECT_NO_THROW(CheckArchivePassword(marker, c.key));
      } else {
        EXPECT_THROW(CheckArchivePassword(marker, c.key), std::runtime_error);
      }
    }
  }
}

TEST(ScramblerTest, ConfiguredKeysComeFromTheSettingsWithBuiltInDefaults) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    bool store;               // whether the store file exists
    const char* account_key;  // nullptr: no value
    const char* archive_key;
    std::string want_account;
    std::string want_archive;
  };
  const Case cases[] = {
      {"no store", false, nullptr, nullptr, kDefaultAccountKey, kDefaultArchiveKey},
      {"no values", true, nullptr, nullptr, kDefaultAccountKey, kDefaultArchiveKey},
      {"empty values", true, "", "", kDefaultAccountKey, kDefaultArchiveKey},
      {"both set", true, "0123456789abcdefgh", "Ключ архива 18 зн.", "0123456789abcdefgh",
       Utf8ToCp1251("Ключ архива 18 зн.")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("store" + std::to_string(n++) + ".db");
    if (c.store) {
      platform::Registry registry(path, platform::RegAccess::kFull);
      ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
      if (c.account_key) registry.WriteString(kAccountKey, c.account_key);
      if (c.archive_key) registry.WriteString(kArchiveKey, c.archive_key);
    }
    int result = InChild([&] {
      setenv("HALVEX_REGISTRY", path.c_str(), 1);
      const std::string text = "some account text, longer than a key";
      return ConfiguredScrambleKeys().account == c.want_account &&
             ConfiguredScrambleKeys().archive == c.want_archive &&
             XorWithAccountKey(text) == XorWithAccountKey(text, c.want_account) &&
             ArchivePassword(kExportMarker) == ArchivePassword(kExportMarker, c.want_archive);
    });
    EXPECT_EQ(result, 0);
    // Reading the keys never creates a store.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.store);
  }
}

}  // namespace
}  // namespace halvex
