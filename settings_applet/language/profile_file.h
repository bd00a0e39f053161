// A profile (INI) file of the language texts, read and written as the Windows profile-string
// functions do: sections and keys compare without regard to letter case, a value is one line
// with its surrounding blanks removed, and one enclosing pair of double quotes is taken off on
// reading (so blanks inside the quotes survive). The file's bytes are windows-1251; the
// strings given and returned here are UTF-8.
//
// A file that cannot be read counts as empty: every read gives its default. Writes change the
// copy in memory; Save puts it back, replacing a key's line in place, adding a new key at the
// end of its section and a new section at the end of the file, and leaving every other line
// as it was.
//
// Not thread-safe; one object per use.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::applet {

class ProfileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProfileFile {
 public:
  // Reads `path` (a missing or unreadable file gives an empty profile).
  explicit ProfileFile(std::string path);

  const std::string& path() const { return path_; }
  // True when the file could be read.
  bool loaded() const { return loaded_; }

  bool SectionExists(const std::string& section) const;
  // The value of `key`, or nullopt when the section or key is missing.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // The value as a decimal integer; `default_value` when missing or not a number.
  int ReadInteger(const std::string& section, const std::string& key, int default_value) const;

  // Sets the line `key=value` (value written as given: the caller adds quotes when wanted).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);

  // Writes the profile to its file. Throws ProfileWriteError "Unable to write to <path>".
  void Save() const;

 private:
  // Index of the line "[section]", or -1.
  int SectionLine(const std::string& section) const;
  // Index of the key's line within the section starting at `section_line`, or -1.
  int KeyLine(int section_line, const std::string& key) const;
  // One past the last key line of the section at `section_line`.
  int SectionEnd(int section_line) const;

  std::string path_;
  bool loaded_ = false;
  std::vector<std::string> lines_;  // windows-1251, without line ends
};

}  // namespace halvex::applet
