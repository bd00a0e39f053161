/*
 * Checks the small text helpers on fixed inputs: trimming, base names, hexadecimal, Base64, and
 * UTF-16LE in both directions. Byte strings that hold zeros are built with an explicit length,
 * since a plain literal would end at its first zero.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/base/base64.h"
#include "platform/base/utf16.h"

namespace halvex {
namespace {

TEST(TextTest, TrimTakesOnlyTheGivenBlanksFromBothEnds) {
  struct Case {
    std::string_view text, blanks, trimmed;
  } cases[] = {
      {"  a b \t", " \t", "a b"}, {"\t\r\n", " \t\r\n", ""},
      {"x\r", " \t", "x\r"},      {"", " \t", ""},
      {"\nx\n", " \t", "\nx\n"},  {" x\r\n", " \t\r\n", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed) << c.text;
}

TEST(TextTest, BaseNameIsWhatFollowsTheLastSlash) {
  EXPECT_EQ(BaseName("/var/lib/halvex/Out.zip"), "Out.zip");
  EXPECT_EQ(BaseName("Out.zip"), "Out.zip");
  EXPECT_EQ(BaseName("folder/"), "");
}

TEST(TextTest, HexEncodeWritesTwoDigitsAByteInTheCaseAsked) {
  EXPECT_EQ(HexEncode(std::string_view("\x00\x1F\xAB\xFF", 4)), "001fabff");
  EXPECT_EQ(HexEncode(std::string_view("\x00\x1F\xAB\xFF", 4), HexCase::kUpper), "001FABFF");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(TextTest, Base64PadsAndNeverBreaksLines) {
  struct Case {
    std::string_view bytes, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string_view("\0user\0secret", 12), "AHMyIYPRs7KhncL7"},
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
  // 300 bytes encode to 400 characters, well past the 76 at which MIME encoders wrap a line.
  EXPECT_EQ(Base64Encode(std::string(300, 'a')).find('\n'), std::string::npos);
}

TEST(TextTest, Utf16RoundTripsEveryPlane) {
  const std::string text = "a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, Ж, €, U+1F600
  const std::string wide = Utf8ToUtf16Le(text);
  // U+1F600 does not fit 16 bits and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives D83D
  // and DE00, each stored low byte first. With the three single units before it that makes 10
  // bytes.
  EXPECT_EQ(wide, std::string("a\0\x16\x04\xAC\x20\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(Utf16LeToUtf8(wide, BadUtf16::kThrow), text);
  EXPECT_EQ(Utf16LeToUtf8(wide, BadUtf16::kReplace), text);
}

TEST(TextTest, BrokenUtf16IsRefusedOrReplacedAsTheCallerAsks) {
  struct Case {
    std::string utf16le, replaced;
  } cases[] = {
      {std::string("a\0b", 3), "a"},                     // odd length
      {std::string("\x3D\xD8", 2), "\xEF\xBF\xBD"},      // lone high, at the end
      {std::string("\x3D\xD8x\0", 4), "\xEF\xBF\xBDx"},  // high, then no low
      {std::string("\x00\xDEx\0", 4), "\xEF\xBF\xBDx"},  // lone low
  };
  for (const auto& c : cases) {
    // An odd last byte is dropped, while a lone surrogate becomes U+FFFD and the character after
    // it is kept.
    EXPECT_EQ(Utf16LeToUtf8(c.utf16le, BadUtf16::kReplace), c.replaced);
    EXPECT_THROW(Utf16LeToUtf8(c.utf16le, BadUtf16::kThrow), std::invalid_argument);
  }
}

}  // namespace
}  // namespace halvex
