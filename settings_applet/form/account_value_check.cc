/*
 * Walks the UTF-8 text one code point at a time and stops at the first that windows-1251 lacks,
 * returning its bytes; only a text that converts whole is then measured, one byte per character.
 */
#include "settings_applet/form/account_value_check.h"

#include "common/settings.h"
#include "platform/base/codepage.h"

namespace halvex::applet {

TAccountValueCheck CheckAccountText(const std::string& plain_text) {
  TAccountValueCheck check;
  for (size_t pos = 0; pos < plain_text.size();) {
    const size_t start = pos;
    if (Cp1251FromCodePoint(NextCodePoint(plain_text, pos)) < 0) {
      check.fault = TAccountValueCheck::kCharacter;
      check.character = plain_text.substr(start, pos - start);
      return check;
    }
  }
  if (Utf8ToCp1251(plain_text).size() > static_cast<size_t>(kMaxAccountValueLength)) {
    check.fault = TAccountValueCheck::kTooLong;
  }
  return check;
}

}  // namespace halvex::applet
