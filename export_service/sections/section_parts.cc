#include "export_service/sections/section_parts.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/codepage.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"

namespace halvex {

size_t TextUnits(std::string_view utf8) {
  // Every byte but a continuation byte starts a character; a four-byte sequence is a pair of
  // UTF-16 units. A stray byte counts as one character, as it is written as one.
  size_t units = 0;
  for (const char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80 ? 1 : 0;
    units += b >= 0xF0 ? 1 : 0;
  }
  return units;
}

void AppendCp1251Xml(std::string_view utf8, std::string& out) {
  out.reserve(out.size() + utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t cp = NextCodePoint(utf8, pos);
    if (pos == start + 1 && cp >= 0x80 && cp <= 0xFF && byte == cp) {
      // A byte that is no UTF-8 sequence is taken as a windows-1251 byte already.
      out.push_back(static_cast<char>(byte));
      continue;
    }
    const int mapped = Cp1251FromCodePoint(cp);
    if (mapped >= 0) {
      out.push_back(static_cast<char>(mapped));
    } else {
      out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
    }
  }
}

std::string TextPartBytes(std::string_view text) {
  std::string bytes;
  AppendCp1251Xml(text, bytes);
  bytes += "\r\n";
  return bytes;
}

uint32_t WriteTextPartFile(const std::string& path, std::string_view text) {
  const std::string bytes = TextPartBytes(text);
  // Part files hold exported data: only their owner reads them.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) throw std::runtime_error("Cannot create file " + path + ": " + std::strerror(errno));
  int error = platform::WriteAll(file.get(), bytes);
  if (const int closed = file.Close(); error == 0) error = closed;
  if (error != 0)
    throw std::runtime_error("Cannot write file " + path + ": " + std::strerror(error));
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace halvex
