// Rules of the section parts that do not need the run's state: how a text part's size is
// measured and how a text part becomes the bytes of its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// The size measure of texts: characters as UTF-16 code units (a character outside the Basic
// Multilingual Plane counts 2), the same measure as the XML document's Length().
size_t TextUnits(std::string_view utf8);

// The windows-1251 bytes of a part's XML text. A character that windows-1251 cannot hold is
// written as a decimal character reference ("&#128512;"), which means the same character to
// any XML reader, so nothing is lost.
void AppendCp1251Xml(std::string_view utf8, std::string& out);

// The bytes of a text part's file: `text` as one line, windows-1251 as above, then CR LF.
std::string TextPartBytes(std::string_view text);

// Writes TextPartBytes(text) to `path`, creating or replacing the file. Throws
// std::runtime_error naming the path and the system's reason. Returns the CRC-32 of the bytes
// written.
uint32_t WriteTextPartFile(const std::string& path, std::string_view text);

}  // namespace halvex
