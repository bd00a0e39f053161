// Small text routines that every layer needs; byte-wise, independent of the C locale; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// text without the leading and trailing bytes that occur in blanks.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t");

// Two hexadecimal digits a byte, in the letter case asked for.
enum class HexCase { kLower, kUpper };
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::kLower);

// The last component of a path: what follows the last '/', or all of path when it has none.
std::string_view BaseName(std::string_view path);

}  // namespace halvex
