// Recognising the intake marker in a letter's subject.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// The text as RFC 2047 encoded words: "=?" charset "?B?" or "?Q?" data "?=", each word at most
// 75 characters, words separated by a blank. The text is UTF-8; it is encoded in the bytes of
// the charset: "Windows-1251" through the system's code page, "ISO-8859-1" as Latin-1 (other
// characters become "?"), anything else as it stands. Q encodes blanks as "_" and every byte
// outside the printable ASCII range or among ()<>@,;:"/[]?.=_ as "=XX".
std::string EncodeHeaderB(std::string_view text, std::string_view charset);
std::string EncodeHeaderQ(std::string_view text, std::string_view charset);

// Whether the subject (already trimmed) carries the marker: equal to it, or, when it names the
// charset, equal to the marker encoded in B with "Windows-1251" or in Q with "ISO-8859-1".
// Every comparison is exact and case-sensitive.
bool SubjectMatches(std::string_view subject, std::string_view marker);

// The text without leading and trailing blanks and control characters.
std::string TrimText(std::string_view text);

}  // namespace halvex
