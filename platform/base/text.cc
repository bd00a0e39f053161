/*
 * Trims, hex-encodes and splits text byte by byte; Trim and BaseName return views into their
 * argument, which must outlive them.
 */
#include "platform/base/text.h"

namespace halvex {

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const size_t begin = text.find_first_not_of(blanks);
  // Text made up of blanks alone, or empty, gives an empty view.
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

std::string HexEncode(std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would index before the digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  // A path ending in "/" gives an empty name.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace halvex
