/*
 * Checks how account texts are kept in the registry and how typed reads fall back to defaults. An
 * account text is converted to Windows-1251, combined with a key by XOR and stored as a binary
 * value of at most 250 bytes; reading goes the other way. A value found as text is still read and,
 * where the key may be written, is turned into a binary one on the way. The tests look at the
 * stored type and bytes as well as the returned text, so a conversion that should not happen is
 * noticed.
 */
#include "common/registry_binary_string.h"

#include <gtest/gtest.h>

#include <string>

#include "common/halvex_crypto.h"
#include "common/safe_registry.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using platform::RegAccess;
using platform::Registry;
using platform::RegistryError;
using platform::RegType;

class AccountValueTest : public ::testing::Test {
 protected:
  // The store is new, so the key has to be created; without an open key the account tests could
  // not write, hence the fatal check.
  void SetUp() override { ASSERT_TRUE(registry_.OpenKey(MervoSmtpKey, true)); }

  const std::string key_ = kDefaultAccountKey;
  // Declared before registry_, whose file lies in this folder: it has to exist first and is
  // destroyed last.
  testing::TempDir dir_;
  Registry registry_{dir_.File("registry.db"), RegAccess::kFull};
};

TEST_F(AccountValueTest, PlainTextsRoundTripAsScrambledBinaryValues) {
  struct Case {
    const char* name;
    std::string plain;  // UTF-8
  };
  // The fourth row puts characters 2 to 4 of the key at the same positions of the text, and a byte
  // combined with itself by XOR gives zero. That row is used again by its index after the loop, so
  // the rows must keep their places.
  const Case cases[] = {
      {"empty", ""},
      {"login", "mervo@example.org"},
      {"Cyrillic", "Пароль-2012"},
      {"zero byte inside", "xx" + std::string(kDefaultAccountKey).substr(2, 3) + "yy"},
      {"250 bytes", std::string(250, 'p')},
      {"250 Cyrillic letters",
       [] {
         // 500 bytes in UTF-8 but 250 in Windows-1251: the limit counts the converted bytes.
         std::string s;
         for (int i = 0; i < 250; ++i) s += "ж";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAccountValue(registry_, kSMTPPass, c.plain, key_);
    ASSERT_EQ(registry_.GetDataType(kSMTPPass), RegType::kBinary);
    std::string stored = registry_.ReadBinary(kSMTPPass);
    EXPECT_EQ(stored, XorWithAccountKey(Utf8ToCp1251(c.plain), key_));
    EXPECT_EQ(stored.size(), Utf8ToCp1251(c.plain).size());
    // The raw read gives the bytes as stored, still scrambled; only ReadAccountValue undoes the
    // XOR.
    EXPECT_EQ(ReadRegBinaryString(registry_, kSMTPPass), stored);
    EXPECT_EQ(ReadAccountValue(registry_, kSMTPPass, key_), c.plain);
  }
  // The zero-byte case really holds a zero byte when stored.
  WriteAccountValue(registry_, kSMTPPass, cases[3].plain, key_);
  // Checks that the row does what it is there for, as a reader stopping at a zero byte would cut
  // this value short.
  EXPECT_NE(registry_.ReadBinary(kSMTPPass).find('\0'), std::string::npos);
}

TEST_F(AccountValueTest, ValuesLongerThan250BytesAreRefused) {
  // Put there first so that a refused write can be seen to leave the old value in place.
  WriteAccountValue(registry_, kSMTPPass, "kept", key_);
  EXPECT_THROW(WriteAccountValue(registry_, kSMTPPass, std::string(251, 'p'), key_), RegistryError);
  EXPECT_THROW(WriteRegBinaryString(registry_, kSMTPPass, std::string(251, 'p')), RegistryError);
  EXPECT_EQ(ReadAccountValue(registry_, kSMTPPass, key_), "kept");  // nothing was written

  // A 251-byte value put there by other means cannot be read; 250 bytes can.
  std::string long_value(251, 'q');
  // Written directly, past the functions that enforce the limit.
  registry_.WriteBinaryData(kSMTPLogin, long_value.data(), long_value.size());
  EXPECT_THROW(ReadRegBinaryString(registry_, kSMTPLogin), RegistryError);
  EXPECT_THROW(ReadAccountValue(registry_, kSMTPLogin, key_), RegistryError);
  registry_.WriteBinaryData(kSMTPLogin, long_value.data(), 250);
  EXPECT_EQ(ReadRegBinaryString(registry_, kSMTPLogin), long_value.substr(0, 250));
}

TEST_F(AccountValueTest, MissingValuesReadAsEmpty) {
  EXPECT_EQ(ReadRegBinaryString(registry_, "Missing"), "");
  EXPECT_EQ(ReadAccountValue(registry_, "Missing", key_), "");
  EXPECT_FALSE(registry_.ValueExists("Missing"));  // reading creates nothing
}

TEST_F(AccountValueTest, TextValueIsConvertedToBinaryWithTheSameScrambledBytes) {
  const std::string plain = "Логин smtp";
  const std::string scrambled = XorWithAccountKey(Utf8ToCp1251(plain), key_);
  // A precondition of this test and not a result: with a zero byte the text value below could not
  // carry the scrambled bytes.
  ASSERT_EQ(scrambled.find('\0'), std::string::npos);  // a text value cannot hold one
  registry_.WriteString(kSMTPLogin, Cp1251ToUtf8(scrambled));

  // The first read has a side effect: it replaces the text value by a binary one with the same
  // bytes. The read after the type checks then takes the binary path and must give the same text.
  EXPECT_EQ(ReadAccountValue(registry_, kSMTPLogin, key_), plain);
  EXPECT_EQ(registry_.GetDataType(kSMTPLogin), RegType::kBinary);
  EXPECT_EQ(registry_.ReadBinary(kSMTPLogin), scrambled);
  EXPECT_EQ(ReadAccountValue(registry_, kSMTPLogin, key_), plain);

  // A second registry on the same store shows that the conversion was saved and is not just held
  // by the first one.
  Registry other(registry_.StorePath(), RegAccess::kRead);
  ASSERT_TRUE(other.OpenKey(MervoSmtpKey, false));
  EXPECT_EQ(ReadAccountValue(other, kSMTPLogin, key_), plain);
}

// A reader that may not write (a key opened read-only, a store it may not write) gets the plain
// text all the same; the value stays text until a writer reads it. Too long a text is refused
// by it too.
TEST_F(AccountValueTest, AKeyOpenOnlyForReadingKeepsATextValue) {
  const std::string plain = "Логин smtp";
  const std::string scrambled = XorWithAccountKey(Utf8ToCp1251(plain), key_);
  registry_.WriteString(kSMTPLogin, Cp1251ToUtf8(scrambled));
  registry_.WriteString(kSMTPPass, std::string(251, 'a'));
  Registry reader(registry_.StorePath(), RegAccess::kFull);
  // The registry has full access, but the key is opened for reading only, and that is enough to
  // stop the conversion.
  ASSERT_TRUE(reader.OpenKeyReadOnly(MervoSmtpKey));
  EXPECT_EQ(ReadAccountValue(reader, kSMTPLogin, key_), plain);
  EXPECT_THROW(ReadAccountValue(reader, kSMTPPass, key_), RegistryError);
  // The types are checked through the writer before it reads, since its own read would convert the
  // login value.
  EXPECT_EQ(registry_.GetDataType(kSMTPLogin), RegType::kSz);
  EXPECT_EQ(registry_.GetDataType(kSMTPPass), RegType::kSz);
  // A key opened for writing converts it.
  EXPECT_EQ(ReadAccountValue(registry_, kSMTPLogin, key_), plain);
  EXPECT_EQ(registry_.GetDataType(kSMTPLogin), RegType::kBinary);
}

TEST_F(AccountValueTest, TextValueTooLongForBinaryIsRefusedAndLeftAlone) {
  std::string text(251, 'a');
  registry_.WriteString(kSMTPLogin, text);
  // The limit is checked before the conversion, so the 251 characters stay a text value and are
  // not cut to fit.
  EXPECT_THROW(ReadAccountValue(registry_, kSMTPLogin, key_), RegistryError);
  EXPECT_EQ(registry_.GetDataType(kSMTPLogin), RegType::kSz);
  EXPECT_EQ(registry_.ReadString(kSMTPLogin), text);
}

TEST_F(AccountValueTest, ValueOfAnotherTypeCannotBeRead) {
  registry_.WriteInteger(kSMTPLogin, 7);
  // An integer is neither text nor bytes: both readers raise an error, unlike for a missing value,
  // which reads as empty.
  EXPECT_THROW(ReadAccountValue(registry_, kSMTPLogin, key_), RegistryError);
  EXPECT_THROW(ReadRegBinaryString(registry_, kSMTPLogin), RegistryError);
  EXPECT_EQ(registry_.ReadInteger(kSMTPLogin), 7);
}

TEST(SafeRegistryTest, ReadsFallBackToTheDefault) {
  testing::TempDir dir;
  TSafeRegistry registry(dir.File("registry.db"), RegAccess::kFull);
  // No key open yet: every read gives its default.
  EXPECT_EQ(registry.ReadIntegerDef("Port", 25), 25);
  EXPECT_EQ(registry.ReadStringDef("Server", "d"), "d");
  EXPECT_TRUE(registry.ReadBoolDef("Flag", true));

  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteInteger("Two", 2);
  registry.WriteInteger("Zero", 0);
  registry.WriteString("Text", "abc");
  // The length is given because the value contains zero bytes.
  registry.WriteBinaryData("Bin", "\1\0\0\0", 4);
  struct Case {
    const char* name;
    int32_t integer;   // ReadIntegerDef(name, -1)
    bool flag;         // ReadBoolDef(name, false)
    const char* text;  // ReadStringDef(name, "def")
  };
  // A value of another type gives the default and no error; even the four bytes of "Bin" are not
  // taken for an integer. An integer other than zero, such as 2, reads as true.
  const Case cases[] = {
      {"Two", 2, true, "def"},   {"Zero", 0, false, "def"},     {"Text", -1, false, "abc"},
      {"Bin", -1, false, "def"}, {"Missing", -1, false, "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry.ReadIntegerDef(c.name, -1), c.integer);
    EXPECT_EQ(registry.ReadBoolDef(c.name, false), c.flag);
    EXPECT_EQ(registry.ReadStringDef(c.name, "def"), c.text);
  }
  // With the opposite default the answer turns round, so the false in the table came from the
  // default and not from the missing value.
  EXPECT_TRUE(registry.ReadBoolDef("Missing", true));
  EXPECT_THROW(registry.ReadInteger("Text"), RegistryError);  // the plain reads still throw
}

// Stricter than ReadBoolDef, which takes 2 for true: here 2 and -1 count as off.
TEST(SettingsTest, FlagsCountAsOnOnlyForOne) {
  EXPECT_TRUE(SettingFlagOn(1));
  for (int32_t v : {0, 2, -1}) EXPECT_FALSE(SettingFlagOn(v)) << v;
}

}  // namespace
}  // namespace halvex
