/*
 * Converts between little-endian UTF-16 bytes and UTF-8, one code point at a time, using the UTF-8
 * routines of the code page module. Surrogate pairs are joined on the way in and split on the way
 * out.
 */
#include "platform/base/utf16.h"

#include <stdexcept>

#include "platform/base/codepage.h"

namespace halvex {
namespace {

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string Utf16LeToUtf8(std::string_view utf16le, BadUtf16 rule) {
  if (rule == BadUtf16::kThrow && utf16le.size() % 2 != 0) {
    throw std::invalid_argument("UTF-16 text of odd length");
  }
  // When the rule is not to throw, an odd last byte is dropped here.
  const size_t units = utf16le.size() / 2;
  auto unit = [&utf16le](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(utf16le[2 * i]) |
                                 static_cast<unsigned char>(utf16le[2 * i + 1]) << 8);
  };
  std::string out;
  out.reserve(utf16le.size());
  for (size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    if (IsHighSurrogate(u) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
      // Joins the pair and steps past its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      if (rule == BadUtf16::kThrow) throw std::invalid_argument("broken UTF-16 surrogate pair");
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = NextCodePoint(utf8, pos);
    if (cp >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten, the high half first.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      // An invalid UTF-8 byte arrives here as its own value, so a stray 0xC0 becomes the unit
      // 0x00C0.
      put(cp);
    }
  }
  return out;
}

}  // namespace halvex
