/*
 * Builds the environment of a service from two fixed variables and an assignment file, and can put
 * it in place of the process's own. ReadEnvironmentFile loads the whole file and hands it to
 * Parser, which walks the text once and returns pairs in file order. ServiceEnvironment merges
 * them over the fixed values, and UseServiceEnvironment applies the result. Nothing is applied
 * until the file has been read and parsed completely.
 */
#include "platform/service/service_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace halvex::platform {
namespace {

// What a service finds however it is started; everything else comes from the file.
constexpr std::pair<const char*, const char*> kFixedEnvironment[] = {
    {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {"LANG", "C.UTF-8"},
};

// The carriage return counts as blank, so in a file with CRLF line ends it is trimmed from names
// and unquoted values. The newline does not count, because it ends an assignment.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Reads assignments from the text, keeping the line number for messages.
class Parser {
 public:
  Parser(const std::string& path, const std::string& text) : path_(path), text_(text) {}

  std::vector<std::pair<std::string, std::string>> Assignments() {
    std::vector<std::pair<std::string, std::string>> result;
    while (pos_ < text_.size()) {
      SkipBlanksAndNewlines();
      if (pos_ >= text_.size()) break;
      // A value can run over several lines and move line_ on, so messages name the line where the
      // assignment began.
      const size_t first_line = line_;
      if (text_[pos_] == '#' || text_[pos_] == ';') {
        SkipToLineEnd();
        continue;
      }
      const size_t line_end = text_.find('\n', pos_);
      const size_t equals = text_.find('=', pos_);
      // The search for "=" runs through the whole text, so one found beyond this line's end
      // belongs to a later assignment.
      if (equals == std::string::npos || (line_end != std::string::npos && equals > line_end)) {
        SkipToLineEnd();  // no assignment: ignored, as systemd does
        continue;
      }
      std::string name = text_.substr(pos_, equals - pos_);
      while (!name.empty() && IsBlank(name.back())) name.pop_back();
      // A line with "=" but a bad name is an error, not ignored: "export A=1" gives the name
      // "export A", which the space makes invalid, and "=1" gives an empty one.
      if (!IsName(name)) Fail(first_line, "\"" + name + "\" is not a variable name");
      // Jumping past Take() keeps line_ right, because no newline lies between the old position
      // and the "=".
      pos_ = equals + 1;
      result.emplace_back(std::move(name), Value(first_line));
    }
    return result;
  }

 private:
  [[noreturn]] void Fail(size_t line, const std::string& what) const {
    throw EnvironmentFileError("Environment file \"" + path_ + "\", line " + std::to_string(line) +
                               ": " + what);
  }

  char Take() {
    const char c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }

  void SkipBlanksAndNewlines() {
    while (pos_ < text_.size() && (IsBlank(text_[pos_]) || text_[pos_] == '\n')) Take();
  }

  void SkipToLineEnd() {
    while (pos_ < text_.size() && Take() != '\n') {
    }
  }

  std::string Value(size_t first_line) {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) Take();
    std::string value;
    if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
      const char quote = Take();
      for (;;) {
        if (pos_ >= text_.size()) Fail(first_line, "the quoted value does not end");
        char c = Take();
        if (c == quote) break;
        // Inside double quotes a backslash vanishes only before a newline, which goes too, or
        // before one of the four characters tested below. Otherwise it stays: "a\tb" keeps all
        // four characters. In single quotes it is ordinary text.
        if (quote == '"' && c == '\\' && pos_ < text_.size()) {
          const char next = text_[pos_];
          if (next == '\n') {
            Take();
            continue;
          }
          if (next == '"' || next == '\\' || next == '$' || next == '`') c = Take();
        }
        value += c;
      }
      while (pos_ < text_.size() && IsBlank(text_[pos_])) Take();
      // Only blanks may follow the closing quote, so even a "#" remark there is refused.
      if (pos_ < text_.size() && text_[pos_] != '\n') {
        Fail(first_line, "text after the quoted value");
      }
      return value;
    }
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      char c = Take();
      // Outside quotes a backslash makes the next character literal, whatever it is, and joins
      // lines when that is a newline. As the last character of the file it is kept.
      if (c == '\\' && pos_ < text_.size()) {
        c = Take();
        if (c == '\n') continue;
      }
      value += c;
    }
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    return value;
  }

  // The parser keeps references only, so the path and the text must outlive it.
  const std::string& path_;
  const std::string& text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

}  // namespace

std::string EnvironmentFilePath() {
  const char* path = std::getenv(kEnvironmentFileVariable);
  return path != nullptr && *path != '\0' ? path : kDefaultEnvironmentFile;
}

std::vector<std::pair<std::string, std::string>> ReadEnvironmentFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw EnvironmentFileError("Environment file \"" + path + "\": " + std::strerror(errno));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, so the reason for the failed read is saved first.
      const int error = errno;
      close(fd);
      throw EnvironmentFileError("Environment file \"" + path + "\": " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // setenv takes C strings, which would end at a NUL and silently cut the value short.
  if (bytes.find('\0') != std::string::npos) {
    throw EnvironmentFileError("Environment file \"" + path + "\": holds a NUL byte");
  }
  return Parser(path, bytes).Assignments();
}

std::vector<std::string> ServiceEnvironment() {
  std::map<std::string, std::string> variables;
  for (const auto& [name, value] : kFixedEnvironment) variables[name] = value;
  // Assigning by name lets the file replace a fixed value, and a later line an earlier one:
  // "LANG=C" in the file replaces C.UTF-8. The map also sorts the result by name.
  for (auto& [name, value] : ReadEnvironmentFile(EnvironmentFilePath())) variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

void UseServiceEnvironment() {
  // Must come before clearenv(): it finds the file through a variable of the old environment, and
  // if it throws, nothing has been cleared yet.
  const std::vector<std::string> environment = ServiceEnvironment();
  clearenv();
  for (const std::string& entry : environment) {
    // A valid name holds no "=", so the first one is the separator, and "A=b=c" sets A to "b=c".
    const size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

}  // namespace halvex::platform
