// The text format of the Windows registry editor ("Windows Registry Editor Version 5.00"), as
// halvex-reg exports and imports it, so settings can be carried between machines and set by hand.
//
// Reading: UTF-16LE with its byte order mark (as the Windows editor writes), UTF-8 with or
// without the mark, and the older "REGEDIT4" form in windows-1251. Writing: UTF-16LE with the
// mark and CR LF line ends, exactly as the Windows editor writes, so files go both ways.
//
// Data: "text" (REG_SZ, with \\ and \" escapes), dword:XXXXXXXX, hex:bytes (REG_BINARY),
// hex(N):bytes (type N; the text types 1, 2 and 7 as UTF-16LE with terminators), "-" to delete
// a value and [-KEY] to delete a key. Key paths carry the root HKEY_LOCAL_MACHINE (or HKLM).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace halvex::platform {

class RegFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegFileValue {
  std::string name;  // "" is the key's default value (@)
  bool remove = false;
  RegType type = RegType::kSz;
  std::string data;  // in the store's form (text types as UTF-8)
};

struct RegFileKey {
  std::string path;  // below HKEY_LOCAL_MACHINE, without surrounding backslashes
  bool remove = false;
  std::vector<RegFileValue> values;
};

// The path below HKEY_LOCAL_MACHINE of "HKEY_LOCAL_MACHINE\..." or "HKLM\..." (any case).
// Throws RegFileError for another root or a path without root.
std::string StripRootKey(std::string_view path);

// Parses a whole file. Throws RegFileError naming the line at fault, also for text that
// claims to be UTF-8 (with its mark or without any) and is not.
std::vector<RegFileKey> ParseRegFile(std::string_view bytes);

// The file for `keys` (UTF-16LE with byte order mark).
std::string FormatRegFile(const std::vector<RegFileKey>& keys);
// The same text in UTF-8, as it is parsed back.
std::string FormatRegText(const std::vector<RegFileKey>& keys);

// Reads the key `path` with its values and, recursively, its subkeys from `registry` (which
// needs only read access). Throws RegistryError when the key does not exist.
std::vector<RegFileKey> ReadRegTree(Registry& registry, const std::string& path);

// Applies `keys` to `registry` in one transaction: all of it lands or nothing does. Throws
// RegistryError naming the key that cannot be written (protected, or the store read-only).
void ApplyRegFile(Registry& registry, const std::vector<RegFileKey>& keys);

}  // namespace halvex::platform
