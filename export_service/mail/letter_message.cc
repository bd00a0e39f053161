/*
 * Builds a letter as a sequence of pieces, each either ready text or an open file, and hands it
 * out as one stream of bytes. The constructor checks the headers, converts the text and opens the
 * attachments, so those failures come before a byte is read. Read copies from a pending buffer,
 * which FillPending refills from the current piece, encoding files a chunk at a time. The stream
 * can be read once: texts are moved out and files closed as they are used up, so sending again
 * takes a new object.
 */
#include "export_service/mail/letter_message.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>

#include "platform/base/base64.h"
#include "platform/base/codepage.h"
#include "platform/base/text.h"

namespace halvex {
namespace {

constexpr char kCrLf[] = "\r\n";
// A multiple of 3, so a full line carries no padding and the lines of a file decode as one run of
// base64.
constexpr size_t kBase64LineBytes = 57;  // 76 characters of base64 a line

// Tabs pass; line breaks, other control characters, DEL and bytes from 0x80 up do not.
bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
  }
  return true;
}

// A header value must stay one header: a line break in a setting would add headers of its own.
void CheckHeaderValue(const char* name, const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      throw std::runtime_error(std::string("The ") + name +
                               " of the letter holds a control character");
    }
  }
}

// RFC 2047 encoded words of the windows-1251 form of `utf8`, folded onto continuation lines.
std::string EncodedWords(const std::string& utf8) {
  // One byte a character in this code page, so cutting the bytes into chunks below cannot split a
  // character.
  const std::string bytes = Utf8ToCp1251(utf8);
  // 42 bytes give 56 characters of base64, and the 17 before and 2 after them make 75.
  constexpr size_t kChunk = 42;  // keeps each encoded word within 75 characters
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += kChunk) {
    if (!out.empty()) out += "\r\n ";
    out += "=?windows-1251?B?" + Base64Encode(bytes.substr(i, kChunk)) + "?=";
  }
  return out;
}

std::string TextHeader(const std::string& value) {
  // A plain text holding "=?" is encoded too, since a mail reader could take it for an encoded
  // word. The size limit keeps an unfolded header within the 998 characters a mail line may have.
  if (IsPlainAscii(value) && value.find("=?") == std::string::npos && value.size() < 900) {
    return value;
  }
  return EncodedWords(value);
}

// Address headers: the addresses stay as they are; only names outside ASCII are encoded.
std::string AddressHeader(const std::string& value) {
  if (IsPlainAscii(value)) return value;
  std::string out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(",;", start);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(start, end - start);
    size_t open = item.rfind('<');
    if (open != std::string::npos && !IsPlainAscii(item.substr(0, open))) {
      std::string name = item.substr(0, open);
      size_t first = name.find_first_not_of(' ');
      size_t last = name.find_last_not_of(' ');
      // Blanks around the name are taken off so that they are not encoded with it; one blank is
      // put back before the "<".
      name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
      item = EncodedWords(name) + " " + item.substr(open);
    }
    if (!out.empty()) out += ", ";
    out += item;
    start = end + 1;
  }
  return out;
}

// Encodes one line without its line break. "a=b" becomes "a=3Db", as "=" is 0x3D: the high four
// bits pick "3" and the low four pick "D".
std::string QuotedPrintableLine(const std::string& line) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool last = i + 1 == line.size();
    std::string piece;
    // A blank or tab at the end of the line is encoded, because mail systems may strip trailing
    // blanks.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    // Stopping at 75 leaves room for the "=" of the soft line break, 76 characters in all. A piece
    // is added whole, so an "=XX" group is not split.
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out;
}

// All lines are converted before output starts, because one line with a byte outside ASCII, or
// over 998 bytes long, switches the whole body to quoted-printable. No lines give an empty 7bit
// body.
std::string Body(const std::vector<std::string>& lines, std::string* encoding) {
  std::vector<std::string> converted;
  bool seven_bit = true;
  for (const auto& line : lines) {
    converted.push_back(Utf8ToCp1251(line));
    if (!IsPlainAscii(converted.back()) || converted.back().size() > 998) seven_bit = false;
  }
  *encoding = seven_bit ? "7bit" : "quoted-printable";
  std::string out;
  for (const auto& line : converted) {
    out += seven_bit ? line : QuotedPrintableLine(line);
    out += kCrLf;
  }
  return out;
}

// Two digits a byte: 16 bytes give 32 characters.
std::string HexRandom(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = device() & 0xFF;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

std::string DateHeader() {
  // The names are spelled out here because the header needs the English ones whatever the
  // program's locale is.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Minutes east of UTC: 19800 seconds give 330 and print as +0530. The sign is taken off before
  // the division below, so -12600 seconds give 210 and print as -0330.
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
  return text;
}

// Content-Type and Content-Disposition parameters for a file name; RFC 2231 when needed.
std::string FileNameParameter(const char* name, const std::string& file_name) {
  // A quote or backslash would need escaping inside the quoted form, so such names take the
  // percent-encoded form too.
  bool plain = IsPlainAscii(file_name) && file_name.find_first_of("\"\\") == std::string::npos;
  if (plain) return std::string(name) + "=\"" + file_name + "\"";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(name) + "*=utf-8''";
  for (unsigned char c : file_name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte on the UTF-8 name; a blank becomes %20.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

}  // namespace

LetterMessage::LetterMessage(const TLetter& letter, const std::string& domain) {
  // The raw values are checked before they are encoded, because plain ASCII values go into the
  // headers as they stand.
  CheckHeaderValue("sender", letter.From());
  CheckHeaderValue("recipient", letter.To());
  CheckHeaderValue("subject", letter.Subject());

  std::string head;
  head += "Date: " + DateHeader() + kCrLf;
  head += "From: " + AddressHeader(letter.From()) + kCrLf;
  head += "To: " + AddressHeader(letter.To()) + kCrLf;
  head += "Subject: " + TextHeader(letter.Subject()) + kCrLf;
  head +=
      "Message-ID: <" + HexRandom(16) + "@" + (domain.empty() ? "localhost" : domain) + ">" + kCrLf;
  head += std::string("MIME-Version: 1.0") + kCrLf;

  std::string encoding;
  std::string body = Body(letter.Body(), &encoding);
  const std::string text_headers =
      "Content-Type: text/plain; charset=windows-1251\r\n"
      "Content-Transfer-Encoding: " +
      encoding + kCrLf;
  if (letter.Attachments().empty()) {
    // The text headers continue the letter's own headers here, and the empty line after them ends
    // the header block.
    pieces_.push_back({head + text_headers + kCrLf + body, nullptr, {}});
    return;
  }

  // "=_" cannot occur in base64 or quoted-printable output; the random part keeps a 7bit text from
  // holding the boundary by chance.
  const std::string boundary = "=_halvex_" + HexRandom(16);
  head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + kCrLf + kCrLf;
  head += std::string("This is a multi-part message in MIME format.") + kCrLf;
  // The line break before a boundary belongs to the boundary, not to the text.
  head += "--" + boundary + kCrLf + text_headers + kCrLf + body + kCrLf;
  pieces_.push_back({std::move(head), nullptr, {}});
  for (const auto& path : letter.Attachments()) {
    // Stays open until it has been read to its end. If a later attachment fails to open, the files
    // already held in pieces_ are closed as the exception leaves the constructor.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      throw std::runtime_error("Cannot open the attachment " + path + ": " + std::strerror(errno));
    }
    const std::string name(BaseName(path));
    std::string part = "--" + boundary + kCrLf;
    part += "Content-Type: application/octet-stream; " + FileNameParameter("name", name) + kCrLf;
    part += std::string("Content-Transfer-Encoding: base64") + kCrLf;
    part += "Content-Disposition: attachment; " + FileNameParameter("filename", name) + kCrLf;
    part += kCrLf;
    pieces_.push_back({std::move(part), nullptr, {}});
    pieces_.push_back({{}, std::move(file), path});
    // The line break that belongs to the next boundary; the base64 lines before it already end in
    // their own.
    pieces_.push_back({kCrLf, nullptr, {}});
  }
  // The two hyphens at the end mark the last boundary.
  pieces_.push_back({"--" + boundary + "--" + kCrLf, nullptr, {}});
}

LetterMessage::~LetterMessage() = default;

// Replaces the pending text with the next stretch of the message; false once the pieces are used
// up. It loops because a piece may give nothing, as an empty file does.
bool LetterMessage::FillPending() {
  pending_.clear();
  pending_pos_ = 0;
  while (current_ < pieces_.size()) {
    Piece& piece = pieces_[current_];
    if (!piece.file) {
      pending_ = std::move(piece.text);
      ++current_;
      if (!pending_.empty()) return true;
      continue;
    }
    // 256 whole lines, 14592 bytes, so a short base64 line can come just at the end of the file
    // and not between chunks.
    std::string chunk(kBase64LineBytes * 256, '\0');
    size_t got = std::fread(chunk.data(), 1, chunk.size(), piece.file.get());
    if (std::ferror(piece.file.get())) {
      throw std::runtime_error("Cannot read the attachment " + piece.file_name);
    }
    chunk.resize(got);
    for (size_t i = 0; i < chunk.size(); i += kBase64LineBytes) {
      pending_ += Base64Encode(std::string_view(chunk).substr(i, kBase64LineBytes));
      pending_ += kCrLf;
    }
    // A file whose size is an exact multiple of the chunk shows its end at the next read, which
    // gets 0 bytes; the loop then goes on to the next piece.
    if (got == 0 || std::feof(piece.file.get())) {
      piece.file.reset();
      ++current_;
    }
    if (!pending_.empty()) return true;
  }
  return false;
}

// Goes on across pieces until the buffer is full, so a count below `size` means the message has
// ended.
size_t LetterMessage::Read(char* buffer, size_t size) {
  size_t copied = 0;
  while (copied < size) {
    if (pending_pos_ >= pending_.size() && !FillPending()) break;
    size_t n = std::min(size - copied, pending_.size() - pending_pos_);
    std::memcpy(buffer + copied, pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    copied += n;
  }
  return copied;
}

}  // namespace halvex
