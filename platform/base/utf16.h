// UTF-16LE, the wide text of registry files and of remote calls, to and from UTF-8. Readers of
// these differ on what to do with broken input, so the rule is the caller's; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

enum class BadUtf16 {
  kThrow,    // std::invalid_argument: "UTF-16 text of odd length", "broken UTF-16 surrogate pair"
  kReplace,  // a lone surrogate becomes U+FFFD; an odd last byte is dropped
};

std::string Utf16LeToUtf8(std::string_view utf16le, BadUtf16 rule);

// Code points above U+FFFF become surrogate pairs; invalid UTF-8 is read as NextCodePoint reads
// it (codepage.h).
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace halvex
