/*
 * Compares a subject with the marker by encoding the marker and never by decoding the subject, so
 * the same text split into words at other places does not match. Both encoders first turn the
 * UTF-8 text into the charset's bytes, then share one routine that packs encoded pieces into
 * words.
 */
#include "mail_intake_service/subject_matches.h"

#include <cstdint>

#include "platform/base/ascii_case.h"
#include "platform/base/base64.h"
#include "platform/base/codepage.h"

namespace halvex {

namespace {

constexpr size_t kMaxEncodedWord = 75;
constexpr char kHex[] = "0123456789ABCDEF";

std::string CharsetBytes(std::string_view text, std::string_view charset) {
  if (EqualsIgnoreCase(charset, "Windows-1251")) return Utf8ToCp1251(text);
  if (EqualsIgnoreCase(charset, "ISO-8859-1")) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      const char32_t cp = NextCodePoint(text, pos);
      // Latin-1 bytes equal the first 256 code points: U+00E9 becomes the byte E9.
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    return out;
  }
  return std::string(text);
}

std::string QChar(uint8_t c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\"/[]?.=_";
  if (c == ' ') return "_";
  if (c < 33 || c > 126 || kSpecials.find(static_cast<char>(c)) != std::string_view::npos) {
    return std::string{'=', kHex[c >> 4], kHex[c & 15]};
  }
  return std::string(1, static_cast<char>(c));
}

// Joins encoded pieces into words no longer than the limit.
template <typename PieceOf>
std::string Words(std::string_view bytes, std::string_view charset, char encoding, size_t step,
                  PieceOf piece_of) {
  const std::string head = "=?" + std::string(charset) + "?" + encoding + "?";
  // For "Windows-1251" the head takes 17 characters and "?=" 2, which leaves 56: 14 Base64 groups,
  // or 42 bytes a word. The fallback of 4 still holds one group.
  const size_t room = kMaxEncodedWord > head.size() + 2 ? kMaxEncodedWord - head.size() - 2 : 4;
  std::string out;
  std::string word;
  auto flush = [&] {
    if (!out.empty()) out += ' ';
    out += head + word + "?=";
    word.clear();
  };
  for (size_t i = 0; i < bytes.size(); i += step) {
    const std::string piece = piece_of(bytes.substr(i, step));
    // A piece is never split, so a "=XX" or a Base64 group stays within one word.
    if (!word.empty() && word.size() + piece.size() > room) flush();
    word += piece;
  }
  // Empty text still gives one word, with no data in it.
  if (!word.empty() || out.empty()) flush();
  return out;
}

}  // namespace

std::string EncodeHeaderB(std::string_view text, std::string_view charset) {
  const std::string bytes = CharsetBytes(text, charset);
  // Whole groups of three bytes per piece keep every word decodable on its own.
  return Words(bytes, charset, 'B', 3, [](std::string_view group) { return Base64Encode(group); });
}

std::string EncodeHeaderQ(std::string_view text, std::string_view charset) {
  const std::string bytes = CharsetBytes(text, charset);
  return Words(bytes, charset, 'Q', 1,
               [](std::string_view one) { return QChar(static_cast<uint8_t>(one[0])); });
}

bool SubjectMatches(std::string_view subject, std::string_view marker) {
  if (subject == marker) return true;
  // An encoded marker always names its charset, so this test only saves encoding it in vain.
  if (subject.find("Windows-1251") != std::string_view::npos &&
      subject == EncodeHeaderB(marker, "Windows-1251")) {
    return true;
  }
  if (subject.find("ISO-8859-1") != std::string_view::npos &&
      subject == EncodeHeaderQ(marker, "ISO-8859-1")) {
    return true;
  }
  return false;
}

std::string TrimText(std::string_view text) {
  // Compared unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and be
  // trimmed as blanks.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace halvex
