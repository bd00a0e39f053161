// Conversion between the program's UTF-8 strings and the system's 8-bit code page, windows-1251.
//
// Journals, XML documents, language files, mail text and scrambled account values are bytes of
// windows-1251; everything else in the program is UTF-8. Convert at that boundary only.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// UTF-8 to windows-1251. A character that windows-1251 cannot hold becomes `replacement`
// (so callers that must not lose text, such as the XML writer, check `Cp1251CanEncode` first
// or use their own escape). Invalid UTF-8 bytes are taken as windows-1251 bytes unchanged.
std::string Utf8ToCp1251(std::string_view utf8, char replacement = '?');

// windows-1251 to UTF-8. Every byte has a meaning (0x98 maps to U+FFFD).
std::string Cp1251ToUtf8(std::string_view cp1251);

// The windows-1251 byte for a Unicode code point, or -1 when the code page has none.
int Cp1251FromCodePoint(char32_t cp);

// Decodes one UTF-8 sequence at `text[pos]`, advancing `pos`. Invalid bytes decode as
// themselves (0x80..0xFF) and advance by one.
char32_t NextCodePoint(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace halvex
