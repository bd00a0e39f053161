/*
 * Fills a report format in one pass, copying plain characters and putting the next unused argument
 * in place of each specifier; arguments left over are ignored.
 */
#include "export_service/mail/letter_format.h"

#include <stdexcept>

namespace halvex {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), since a character has
// exactly one such byte.
size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::string FormatLetterText(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      width = width * 10 + static_cast<size_t>(format[j] - '0');
      // Checked at each digit, so a long run of digits cannot overflow `width`.
      if (width > 4096) throw std::invalid_argument("format width too large: " + format);
      ++j;
    }
    if (j >= format.size() || format[j] != 's') {
      throw std::invalid_argument("invalid format specifier in \"" + format + "\"");
    }
    if (next >= args.size())
      throw std::invalid_argument("too few arguments for \"" + format + "\"");
    const std::string& value = args[next++];
    size_t length = Utf8Length(value);
    // "%4s" with "ab" gives two blanks and "ab"; a value longer than the width is not cut.
    if (length < width) out.append(width - length, ' ');
    out += value;
    // Leaves `i` on the "s", which the loop's own step then passes.
    i = j;
  }
  return out;
}

}  // namespace halvex
