/*
 * Steps over one sign, parses into 64 bits, and checks the 32-bit range after negation, so
 * "-2147483648" passes.
 */
#include "settings_applet/form/str_to_int.h"

#include <charconv>

namespace halvex::applet {

int32_t StrToInt(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* digits = begin;
  if (digits != end && (*digits == '+' || *digits == '-')) ++digits;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits, end, value);
  // from_chars accepts a minus itself, so the first-digit test refuses "+-5"; ptr == end refuses
  // "12x".
  bool ok = digits != end && ec == std::errc() && ptr == end && *digits >= '0' && *digits <= '9';
  if (ok && *begin == '-') value = -value;
  if (!ok || value < INT32_MIN || value > INT32_MAX) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return static_cast<int32_t>(value);
}

}  // namespace halvex::applet
