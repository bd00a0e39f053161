// The value kinds of the intake document: how a text read from an item becomes the integer,
// floating value or text that is passed to a procedure.
//
// Numbers are read without regard to the process's locale: a decimal text names its separator,
// and the floating kind tries "." first and "," second, so that "12.5" and "12,5" both give 12.5
// and "," is never taken as a thousands separator. Blanks around a number are ignored.
//
// Each Read* takes the text (nullopt when the value is missing) and a description of the value
// for the error ("DRReqs item 3: attribute \"Amount\""); failures throw IntakeValueError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex::intake {

class IntakeValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number in decimal with an optional sign, within 32 bits.
std::optional<int32_t> ParseDecimalInteger(std::string_view text);
// A number with `separator` as the decimal separator: sign, digits, separator, digits (at
// least one digit in all), optional exponent ("E", sign, digits). No thousands separators,
// no "INF" or "NAN"; the value must be finite.
std::optional<double> ParseDecimalText(std::string_view text, char separator);

// Outside text for a journal line: control characters (CR, LF, ...) become blanks, so that a
// value cannot break its line or forge another one.
std::string OneLine(std::string_view text);

// integer: a whole number within 32 bits.
int32_t ReadInteger(const std::optional<std::string>& text, const std::string& what);
// float: "." as the decimal separator, and when that gives no number, ",".
double ReadFloat(const std::optional<std::string>& text, const std::string& what);
// decimal text: "," as the decimal separator.
double ReadDecimalText(const std::optional<std::string>& text, const std::string& what);
// amount: "." and "," both serve as the decimal separator.
double ReadAmount(const std::optional<std::string>& text, const std::string& what);
// text: a missing value gives "".
std::string ReadText(const std::optional<std::string>& text);
// required text: a missing value fails; an empty one is taken.
std::string ReadRequiredText(const std::optional<std::string>& text, const std::string& what);
// id from name: the name without its first `drop` characters (UTF-8 characters, not bytes),
// read as a whole number within 32 bits.
int32_t IdFromName(std::string_view name, int drop, const std::string& what);

}  // namespace halvex::intake
