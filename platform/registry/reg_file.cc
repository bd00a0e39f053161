/*
 * Reads registry editor files into lists of keys and values, writes such lists as files, and moves
 * them in and out of a Registry. On import, DecodeFile turns the bytes into UTF-8, Parser walks
 * the lines, and ApplyRegFile stores the result in one transaction. On export, ReadRegTree
 * collects a key with all below it and FormatRegFile writes the version 5 form. FromFileForm and
 * AppendValue convert text values in opposite directions, so a change to one needs its counterpart
 * in the other.
 */
#include "platform/registry/reg_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/base/codepage.h"
#include "platform/base/text.h"
#include "platform/base/utf16.h"

namespace halvex::platform {
namespace {

constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";
constexpr char kHeader4[] = "REGEDIT4";
constexpr char kRootName[] = "HKEY_LOCAL_MACHINE";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// A line without its blanks; a '\r' counts as one only at the end, where a CR LF file leaves it.
std::string_view TrimLine(std::string_view line) {
  const size_t last = line.find_last_not_of(" \t\r");
  return Trim(line.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

// Broken UTF-16LE text is an error of the file.
std::string FileUtf16ToUtf8(std::string_view utf16le) {
  try {
    return Utf16LeToUtf8(utf16le, BadUtf16::kThrow);
  } catch (const std::invalid_argument& e) {
    throw RegFileError(e.what());
  }
}

// Callers must test for -1, a character that is no hex digit, before they shift the result into a
// number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offset of the first byte of `text` that does not begin or continue a well-formed UTF-8
// sequence (no overlong forms, no surrogates, nothing above U+10FFFF), or npos.
size_t FirstNonUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // The narrowed second byte shuts out the bad three-byte forms: E0 followed by 80 to 9F would
      // be overlong, and ED followed by A0 to BF would be a surrogate, as ED A0 80 (U+D800) is.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // F0 followed by 80 to 8F would be overlong, and F4 followed by 90 or more would lie above
      // U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      // A sequence cut off by the end of the text is reported at its first byte, as is one with a
      // bad continuation byte.
      if (i + k >= text.size()) return i;
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// UTF-8 text kept as it is; bytes that are not UTF-8 would land in the store as they are and
// come back changed from an export, so they are refused with their line.
std::string CheckedUtf8(std::string_view text) {
  const size_t bad = FirstNonUtf8(text);
  if (bad == std::string_view::npos) return std::string(text);
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + bad, '\n'));
  char byte[8];
  std::snprintf(byte, sizeof(byte), "0x%02X", static_cast<unsigned char>(text[bad]));
  throw RegFileError("line " + std::to_string(line) + ": the text is not UTF-8 (byte " + byte +
                     "); save the file as UTF-8 or UTF-16, or as windows-1251 under the header "
                     "REGEDIT4");
}

// The file's text as UTF-8.
std::string DecodeFile(std::string_view bytes) {
  // The order of these tests matters: a byte order mark decides before the header does, so a
  // REGEDIT4 file with a UTF-8 mark is read as UTF-8 and not as windows-1251.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return FileUtf16ToUtf8(bytes.substr(2));
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return CheckedUtf8(bytes.substr(3));
  if (StartsWithNoCase(bytes, kHeader4)) return halvex::Cp1251ToUtf8(bytes);
  return CheckedUtf8(bytes);
}

// Walks the lines with one cursor, pos_. ParseHexValue moves it over continuation lines, so an
// error names the line where reading stopped, and Parse goes on after the last line used. An
// object serves one call of Parse, since pos_ is not reset.
class Parser {
 public:
  explicit Parser(const std::string& text) {
    size_t start = 0;
    // The <= adds an empty line after a final line feed, and gives an empty text one line: "a\n"
    // gives "a" and "", then start is 3 and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  std::vector<RegFileKey> Parse() {
    SkipBlank();
    if (pos_ >= lines_.size()) Fail("the file is empty");
    std::string_view header = TrimLine(lines_[pos_]);
    if (header != kHeader5 && header != kHeader4) Fail("the file has no registry editor header");
    // Kept for FromFileForm: text inside hex data is windows-1251 under REGEDIT4 and UTF-16LE
    // under version 5.
    ansi_ = header == kHeader4;
    ++pos_;
    std::vector<RegFileKey> keys;
    for (; pos_ < lines_.size(); ++pos_) {
      std::string_view line = TrimLine(lines_[pos_]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        keys.push_back(ParseKeyLine(line));
      } else {
        // A value belongs to the key line last read, so there must be one, and it must not be a
        // deletion.
        if (keys.empty()) Fail("a value before any key");
        if (keys.back().remove) Fail("a value under a key that is being deleted");
        keys.back().values.push_back(ParseValueLine(line));
      }
    }
    return keys;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw RegFileError("line " + std::to_string(pos_ + 1) + ": " + what);
  }

  void SkipBlank() {
    while (pos_ < lines_.size() && TrimLine(lines_[pos_]).empty()) ++pos_;
  }

  RegFileKey ParseKeyLine(std::string_view line) {
    if (line.back() != ']') Fail("a key line must end with ']'");
    // The line begins with '[' and ends with ']', so it has at least two characters and the
    // subtraction cannot wrap.
    line = line.substr(1, line.size() - 2);
    RegFileKey key;
    if (!line.empty() && line.front() == '-') {
      key.remove = true;
      line.remove_prefix(1);
    }
    // StripRootKey knows no line number, so its error is raised again through Fail, which adds
    // one.
    try {
      key.path = StripRootKey(line);
    } catch (const RegFileError& e) {
      Fail(e.what());
    }
    if (key.path.empty() && key.remove) Fail("the root key cannot be deleted");
    return key;
  }

  // A quoted text with \\ and \" escapes starting at `s[p]`; `p` ends after the closing quote.
  std::string ParseQuoted(std::string_view s, size_t& p) {
    if (p >= s.size() || s[p] != '"') Fail("a quoted text is expected");
    std::string out;
    for (++p; p < s.size(); ++p) {
      char c = s[p];
      if (c == '"') {
        ++p;
        return out;
      }
      // "C:\\Data" gives C:\Data. Skipping the escaped character here also keeps an escaped quote
      // from ending the text.
      if (c == '\\') {
        if (p + 1 >= s.size() || (s[p + 1] != '\\' && s[p + 1] != '"')) {
          Fail("only \\\\ and \\\" may follow a backslash in a quoted text");
        }
        c = s[++p];
      }
      out += c;
    }
    Fail("a quoted text is not closed");
  }

  // The name is quoted, or @ for the value with the empty name. The start of the data picks the
  // form: a lone - deletes the value, a quote begins a text, and dword: and hex are matched
  // without regard to case.
  RegFileValue ParseValueLine(std::string_view line) {
    RegFileValue value;
    size_t p = 0;
    if (line.front() == '@') {
      p = 1;
    } else {
      value.name = ParseQuoted(line, p);
    }
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || line[p] != '=') Fail("'=' is expected after the value name");
    std::string_view data = TrimLine(line.substr(p + 1));
    if (data == "-") {
      value.remove = true;
    } else if (!data.empty() && data.front() == '"') {
      size_t q = 0;
      value.type = RegType::kSz;
      value.data = ParseQuoted(data, q);
      if (!TrimLine(data.substr(q)).empty()) Fail("text after the closing quote");
    } else if (StartsWithNoCase(data, "dword:")) {
      std::string_view digits = data.substr(6);
      if (digits.empty() || digits.size() > 8) Fail("dword: needs 1 to 8 hex digits");
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) Fail("dword: needs 1 to 8 hex digits");
        // Eight digits of four bits just fill v. For "dword:1f4" it ends as 0x1F4, stored low byte
        // first as F4 01 00 00.
        v = v << 4 | static_cast<uint32_t>(d);
      }
      value.type = RegType::kDword;
      value.data = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                    static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
    } else if (StartsWithNoCase(data, "hex")) {
      ParseHexValue(data, value);
    } else {
      Fail("unknown value data");
    }
    return value;
  }

  // Reads plain hex: as binary and hex(N): with N as the type number in hex. The number is not
  // checked against the known types, so a value of another type keeps its type and bytes.
  void ParseHexValue(std::string_view data, RegFileValue& value) {
    size_t p = 3;
    uint32_t type = static_cast<uint32_t>(RegType::kBinary);
    if (p < data.size() && data[p] == '(') {
      size_t close = data.find(')', p);
      // close - p counts the opening bracket too, so the limit of 9 allows eight digits, as many
      // as fit 32 bits.
      if (close == std::string_view::npos || close == p + 1 || close - p > 9) {
        Fail("hex(N): needs a hex type number");
      }
      type = 0;
      for (size_t i = p + 1; i < close; ++i) {
        int d = HexDigit(data[i]);
        if (d < 0) Fail("hex(N): needs a hex type number");
        type = type << 4 | static_cast<uint32_t>(d);
      }
      p = close + 1;
    }
    if (p >= data.size() || data[p] != ':') Fail("':' is expected after hex");
    // The byte list, continued on the next lines after a trailing backslash.
    std::string list(data.substr(p + 1));
    // A joined line is trimmed first, so a backslash at its end is again the last character and
    // asks for one more line. "hex:01,\" followed by "  02" gives the list "01,02".
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (++pos_ >= lines_.size() || TrimLine(lines_[pos_]).empty()) {
        Fail("a hex list ends with ',\\' but does not go on");
      }
      list += TrimLine(lines_[pos_]);
    }
    std::string bytes;
    std::string_view rest = TrimLine(list);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = TrimLine(rest.substr(0, comma));
      // One digit is enough for a byte, so "1,2" gives 01 02, while the empty item in "1,,2" is
      // refused.
      if (item.empty() || item.size() > 2) Fail("bad byte '" + std::string(item) + "'");
      int v = 0;
      for (char c : item) {
        int d = HexDigit(c);
        if (d < 0) Fail("bad byte '" + std::string(item) + "'");
        v = v * 16 + d;
      }
      bytes += static_cast<char>(v);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
      if (TrimLine(rest).empty()) break;  // a trailing comma
    }
    value.type = static_cast<RegType>(type);
    try {
      value.data = FromFileForm(value.type, bytes, ansi_);
    } catch (const RegFileError& e) {
      Fail(e.what());
    }
  }

  // The text types travel as UTF-16LE with terminators (in the older form as 8-bit text);
  // the store keeps UTF-8.
  static std::string FromFileForm(RegType type, const std::string& bytes, bool ansi) {
    if (type != RegType::kSz && type != RegType::kExpandSz && type != RegType::kMultiSz) {
      return bytes;
    }
    std::string text = ansi ? halvex::Cp1251ToUtf8(bytes) : FileUtf16ToUtf8(bytes);
    // One terminator is dropped because AppendValue adds it again on export. A kMultiSz value
    // keeps its zeros, which separate its strings, and AppendValue writes it without adding any.
    if (type == RegType::kSz || type == RegType::kExpandSz) {
      if (!text.empty() && text.back() == '\0') text.pop_back();
    }
    return text;
  }

  // ParseKeyLine and ParseValueLine work on views into these strings, so the list must not change
  // while Parse runs.
  std::vector<std::string> lines_;
  size_t pos_ = 0;
  bool ansi_ = false;
};

// Escapes just the two characters that ParseQuoted accepts after a backslash.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A byte of 0x80 or above that NextCodePoint passes over alone cannot be a whole UTF-8 character.
// ASCII also advances by one, hence the second condition.
bool ValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    halvex::NextCodePoint(text, pos);
    if (pos == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80) return false;
  }
  return true;
}

// name=hex(...):bytes, wrapped as the Windows editor wraps it.
void AppendHex(std::string& out, std::string prefix, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string line = std::move(prefix);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
    if (i + 1 < bytes.size()) {
      line += ',';
      // The break comes after a comma with bytes still to follow, so the last line never ends in a
      // backslash. A continuation line starts with 2 characters and grows by 3 a byte, so it is
      // closed after 25 bytes, at 77.
      if (line.size() > 76) {
        out += line + "\\\r\n";
        line = "  ";
      }
    }
  }
  out += line + "\r\n";
}

void AppendValue(std::string& out, const RegFileValue& v) {
  std::string name = v.name.empty() ? "@" : Quote(v.name);
  if (v.remove) {
    out += name + "=-\r\n";
    return;
  }
  switch (v.type) {
    case RegType::kSz:
      // The quoted form has no escape for a zero, a carriage return or a line feed, and the parser
      // works line by line, so such texts go out as hex(1). The length 3 keeps the zero in the
      // search set.
      if (ValidUtf8(v.data) &&
          v.data.find_first_of(std::string("\0\r\n", 3)) == std::string::npos) {
        out += name + "=" + Quote(v.data) + "\r\n";
      } else {
        AppendHex(out, name + "=hex(1):", Utf8ToUtf16Le(v.data) + std::string(2, '\0'));
      }
      return;
    case RegType::kDword:
      if (v.data.size() == 4) {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex = "dword:";
        // The stored bytes run from low to high and the digits from high to low: F4 01 00 00 gives
        // dword:000001f4.
        for (int i = 3; i >= 0; --i) {
          unsigned char b = static_cast<unsigned char>(v.data[i]);
          hex += kDigits[b >> 4];
          hex += kDigits[b & 15];
        }
        out += name + "=" + hex + "\r\n";
        return;
      }
      // Data of another size than 4 bytes does not fit dword:, so it falls to the general hex(N)
      // form below, which keeps its bytes.
      break;
    case RegType::kBinary:
      AppendHex(out, name + "=hex:", v.data);
      return;
    case RegType::kExpandSz:
      AppendHex(out, name + "=hex(2):", Utf8ToUtf16Le(v.data) + std::string(2, '\0'));
      return;
    case RegType::kMultiSz:
      AppendHex(out, name + "=hex(7):", Utf8ToUtf16Le(v.data));
      return;
    default:
      break;
  }
  static const char kDigits[] = "0123456789abcdef";
  uint32_t t = static_cast<uint32_t>(v.type);
  std::string type;
  // The lowest digit comes first and each later one goes before it, so 0x1A gives "1a". The loop
  // runs at least once, which gives type 0 its "0".
  do {
    type.insert(type.begin(), kDigits[t & 15]);
    t >>= 4;
  } while (t != 0);
  AppendHex(out, name + "=hex(" + type + "):", v.data);
}

void ReadTreeInto(Registry& registry, const std::string& path, std::vector<RegFileKey>& out) {
  if (!registry.OpenKeyReadOnly(path)) {
    throw RegistryError("The registry key '" + path + "' does not exist");
  }
  RegFileKey key;
  key.path = path;
  for (const std::string& name : registry.GetValueNames()) {
    RegFileValue v;
    v.name = name;
    v.data = registry.ReadRaw(name, &v.type);
    key.values.push_back(std::move(v));
  }
  // The recursion opens other keys on the same registry object, so the values and the child names
  // are read before it starts.
  std::vector<std::string> children = registry.GetKeyNames();
  out.push_back(std::move(key));
  std::string prefix = path.empty() ? "" : path + "\\";
  for (const std::string& child : children) ReadTreeInto(registry, prefix + child, out);
}

}  // namespace

std::string StripRootKey(std::string_view path) {
  std::string_view rest;
  if (StartsWithNoCase(path, kRootName)) {
    rest = path.substr(sizeof kRootName - 1);
  } else if (StartsWithNoCase(path, "HKLM")) {
    rest = path.substr(4);
  } else {
    throw RegFileError("the key '" + std::string(path) +
                       "' must begin with HKEY_LOCAL_MACHINE or HKLM");
  }
  // Refuses a name that merely begins alike, such as HKLMX\A.
  if (!rest.empty() && rest.front() != '\\') {
    throw RegFileError("the key '" + std::string(path) +
                       "' must begin with HKEY_LOCAL_MACHINE or HKLM");
  }
  size_t begin = rest.find_first_not_of('\\');
  if (begin == std::string_view::npos) return "";
  size_t end = rest.find_last_not_of('\\');
  return std::string(rest.substr(begin, end - begin + 1));
}

std::vector<RegFileKey> ParseRegFile(std::string_view bytes) {
  return Parser(DecodeFile(bytes)).Parse();
}

std::string FormatRegText(const std::vector<RegFileKey>& keys) {
  std::string out = std::string(kHeader5) + "\r\n\r\n";
  for (const RegFileKey& key : keys) {
    out += std::string("[") + (key.remove ? "-" : "") + kRootName +
           (key.path.empty() ? "" : "\\" + key.path) + "]\r\n";
    for (const RegFileValue& v : key.values) AppendValue(out, v);
    out += "\r\n";
  }
  return out;
}

std::string FormatRegFile(const std::vector<RegFileKey>& keys) {
  // FF FE is the mark by which DecodeFile recognises UTF-16LE.
  return "\xFF\xFE" + Utf8ToUtf16Le(FormatRegText(keys));
}

std::vector<RegFileKey> ReadRegTree(Registry& registry, const std::string& path) {
  std::vector<RegFileKey> keys;
  // ReadTreeInto joins paths with a backslash of its own, so outer ones must go first. A path of
  // nothing else becomes the root.
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == '\\') trimmed.erase(0, 1);
  ReadTreeInto(registry, trimmed, keys);
  registry.CloseKey();
  return keys;
}

// Keys are applied in file order, so a deletion followed by the same key replaces it. An error on
// the way rolls the transaction back and is raised again.
void ApplyRegFile(Registry& registry, const std::vector<RegFileKey>& keys) {
  registry.BeginTransaction();
  try {
    for (const RegFileKey& key : keys) {
      if (key.remove) {
        // A key that is already gone is no error, so a file with deletions can be applied twice.
        if (registry.KeyExists(key.path) && !registry.DeleteKey(key.path)) {
          throw RegistryError("Cannot delete the registry key '" + key.path + "'");
        }
        continue;
      }
      if (!registry.OpenKey(key.path, true)) {
        throw RegistryError("Cannot open or create the registry key '" + key.path + "'");
      }
      for (const RegFileValue& v : key.values) {
        if (v.remove) {
          registry.DeleteValue(v.name);
        } else {
          registry.WriteRaw(v.name, v.type, v.data);
        }
      }
    }
    registry.CloseKey();
    registry.CommitTransaction();
  } catch (...) {
    registry.CloseKey();
    registry.RollbackTransaction();
    throw;
  }
}

}  // namespace halvex::platform
