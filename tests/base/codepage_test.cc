#include "platform/base/codepage.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(CodepageTest, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != 0x98) all += static_cast<char>(b);  // 0x98 is unassigned in windows-1251
  }
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(CodepageTest, ConvertsCyrillicAndMarksWhatCannotBeHeld) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  } cases[] = {
      {"Ошибка", "\xCE\xF8\xE8\xE1\xEA\xE0"},
      {"ёЁ№", "\xB8\xA8\xB9"},
      {"a\xE2\x82\xAC", "a\x88"},  // euro sign
      {"\xE4\xB8\xAD", "?"},       // a CJK character has no byte
      {"\xFF\x41", "\xFF\x41"},    // invalid UTF-8 keeps its bytes
      {"\xD0", "\xD0"},            // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
}

}  // namespace
}  // namespace halvex
