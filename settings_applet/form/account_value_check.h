// What keeps a text from being stored as an account value (common/registry_binary_string.h):
// the value is windows-1251 bytes, at most 250 of them.
#pragma once

#include <string>

namespace halvex::applet {

struct TAccountValueCheck {
  enum Fault { kNone, kCharacter, kTooLong };
  Fault fault = kNone;
  std::string character;  // kCharacter: the first character windows-1251 cannot hold (UTF-8)
};

// The check of a plain text (UTF-8): a character windows-1251 lacks comes first, as it would be
// stored as "?" and the login or password would silently no longer be the one typed.
TAccountValueCheck CheckAccountText(const std::string& plain_text);

}  // namespace halvex::applet
