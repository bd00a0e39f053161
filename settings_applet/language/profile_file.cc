/*
 * Keeps a profile as a list of raw windows-1251 lines, so that comments, blank lines and unknown
 * keys pass through an edit untouched. The constructor splits the file into lines; each lookup
 * then scans for the section's line and from there for the key's line, with no separate index to
 * keep in step. Conversion to and from UTF-8 is done on values alone, in Find and WriteString;
 * names are compared as raw bytes. Edits stay in memory until Save rewrites the whole file.
 */
#include "settings_applet/language/profile_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/base/codepage.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace halvex::applet {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The sizes must match first: comparing four characters alone would make "Lang" equal to
  // "LangId".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The name of a section line "[name]", or nullopt for any other line.
std::optional<std::string> SectionName(const std::string& line) {
  // Whatever follows the first closing bracket is ignored: "[ WORDS ] x" gives "WORDS", while
  // "[WORDS" is an ordinary line.
  const std::string_view trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
  const size_t close = trimmed.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(Trim(trimmed.substr(1, close - 1)));
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {
  struct stat st;
  // Only a regular file is opened, not a directory or a pipe. Each early return leaves loaded_
  // false and no lines; an empty regular file still counts as loaded.
  if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return;
  std::string text = bytes.str();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    // Steps over the newline, so a final one adds no extra empty line: "a\r\nb\r\n" becomes two
    // lines.
    pos = end + 1;
  }
  loaded_ = true;
}

int ProfileFile::SectionLine(const std::string& section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i]);
    if (name && SameName(*name, section)) return static_cast<int>(i);
  }
  return -1;
}

int ProfileFile::KeyLine(int section_line, const std::string& key) const {
  for (size_t i = section_line + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    size_t eq = lines_[i].find('=');
    if (eq == std::string::npos) continue;
    // The first equals sign ends the key, so "a=b=c" has the key "a". Of duplicate keys the first
    // wins, for reading and replacing alike.
    if (SameName(Trim(std::string_view(lines_[i]).substr(0, eq)), key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int ProfileFile::SectionEnd(int section_line) const {
  int end = section_line + 1;
  for (size_t i = section_line + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    // Blank lines do not move the end: with the header at 4, keys at 5 and 6, a blank at 7 and the
    // next header at 8, the result is 7, so a new key goes above the blank.
    if (!Trim(lines_[i]).empty()) end = static_cast<int>(i) + 1;
  }
  return end;
}

bool ProfileFile::SectionExists(const std::string& section) const {
  return SectionLine(section) >= 0;
}

std::optional<std::string> ProfileFile::Find(const std::string& section,
                                             const std::string& key) const {
  int section_line = SectionLine(section);
  if (section_line < 0) return std::nullopt;
  int key_line = KeyLine(section_line, key);
  if (key_line < 0) return std::nullopt;
  const std::string& line = lines_[key_line];
  std::string value(Trim(std::string_view(line).substr(line.find('=') + 1)));
  // The size check keeps a value that is a single quote character from being taken as both ends of
  // a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return Cp1251ToUtf8(value);
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& default_value) const {
  auto value = Find(section, key);
  return value ? *value : default_value;
}

int ProfileFile::ReadInteger(const std::string& section, const std::string& key,
                             int default_value) const {
  auto value = Find(section, key);
  if (!value) return default_value;
  const std::string_view text = Trim(*value);
  int result = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a minus but no plus, so "+25" is read from its digits. Trailing characters
  // or a number too large for int give the default.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, result);
  if (ec != std::errc() || ptr != end || begin == end) return default_value;
  return result;
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  std::string line = key + "=" + Utf8ToCp1251(value);
  int section_line = SectionLine(section);
  if (section_line < 0) {
    lines_.push_back("[" + section + "]");
    lines_.push_back(line);
    return;
  }
  int key_line = KeyLine(section_line, key);
  if (key_line >= 0) {
    lines_[key_line] = line;
    return;
  }
  lines_.insert(lines_.begin() + SectionEnd(section_line), line);
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void ProfileFile::Save() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  // Written beside the file and renamed over it, so a failed write never leaves half a file.
  std::string temp = path_ + ".tmp";
  platform::UniqueFd file(open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666));
  bool ok = static_cast<bool>(file);
  if (ok) {
    ok = platform::WriteAll(file.get(), text) == 0;
    // Close runs even after a failed write, and its own failure counts too, so the old file is
    // replaced only by fully written text.
    ok = file.Close() == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
  }
  if (!ok) throw ProfileWriteError("Unable to write to " + path_);
}

}  // namespace halvex::applet
