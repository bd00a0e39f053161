/*
 * Turns the text of an intake item into an integer, a floating value or a string. The two Parse
 * functions check the syntax character by character and answer nullopt for text that does not fit
 * it. The number readers put a presence check in front of them and turn nullopt into an
 * IntakeValueError that names the value and quotes the text on one line. No state is kept between
 * calls.
 */
#include "intake_com_server/intake_document_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/codepage.h"
#include "platform/base/text.h"

namespace halvex::intake {

namespace {

// Around a number, XML's white space.
constexpr std::string_view kBlanks = " \t\r\n";

// Compares with the ASCII digits directly, so neither the locale nor a negative char (a UTF-8
// byte) matters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty string counts as present; only nullopt throws. The reference points into the caller's
// optional and is valid no longer than that.
const std::string& Present(const std::optional<std::string>& text, const std::string& what) {
  if (!text) throw IntakeValueError(what + " is missing");
  return *text;
}

[[noreturn]] void NotANumber(const std::string& text, const std::string& what, const char* kind) {
  throw IntakeValueError(what + ": '" + OneLine(text) + "' is not a valid " + kind + " value");
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Without the cast, the bytes of UTF-8 letters could be negative where char is signed, and
    // would be blanked as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

std::optional<int32_t> ParseDecimalInteger(std::string_view text) {
  text = Trim(text, kBlanks);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // Leading zeros carry no value: only the significant digits count against the range.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // A 32-bit value has at most ten digits, and ten digits cannot overflow the int64_t below. So
  // 2147483648 passes here and fails the range check, while eleven digits stop here.
  if (text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  // The sign is applied before the range check, so that -2147483648 is taken although +2147483648
  // is not.
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<double> ParseDecimalText(std::string_view text, char separator) {
  text = Trim(text, kBlanks);
  // The number in the form std::from_chars reads, after the pattern has been checked here:
  // from_chars alone would also take "inf", "nan" and hexadecimal forms.
  std::string plain;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  int digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) plain += text[i];
  // The separator is rewritten to the point that from_chars expects: with ',' the text "12,5"
  // becomes "12.5".
  if (i < text.size() && text[i] == separator) {
    plain += '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) plain += text[i];
  }
  // Digits on both sides count together: "5," and ",5" pass, a lone "-" or "," does not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    const size_t exponent_start = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) plain += text[i];
    if (i == exponent_start) return std::nullopt;
  }
  // Anything left over refuses the whole text: "1.234,5" read with ',' stops at the point and
  // gives nullopt.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // Out of range (too large, or too small to hold) is no number either.
  if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

int32_t ReadInteger(const std::optional<std::string>& text, const std::string& what) {
  const std::string& t = Present(text, what);
  std::optional<int32_t> value = ParseDecimalInteger(t);
  if (!value) NotANumber(t, what, "integer");
  return *value;
}

double ReadFloat(const std::optional<std::string>& text, const std::string& what) {
  const std::string& t = Present(text, what);
  std::optional<double> value = ParseDecimalText(t, '.');
  if (!value) value = ParseDecimalText(t, ',');
  if (!value) NotANumber(t, what, "floating point");
  return *value;
}

double ReadDecimalText(const std::optional<std::string>& text, const std::string& what) {
  const std::string& t = Present(text, what);
  std::optional<double> value = ParseDecimalText(t, ',');
  if (!value) NotANumber(t, what, "floating point");
  return *value;
}

// Works on a copy, so that the error quotes the text as it was received. "1.234,5" becomes
// "1,234,5" and is refused, because the second comma is left over.
double ReadAmount(const std::optional<std::string>& text, const std::string& what) {
  std::string t = Present(text, what);
  for (char& c : t) {
    if (c == '.') c = ',';
  }
  std::optional<double> value = ParseDecimalText(t, ',');
  if (!value) NotANumber(*text, what, "floating point");
  return *value;
}

std::string ReadText(const std::optional<std::string>& text) { return text.value_or(""); }

std::string ReadRequiredText(const std::optional<std::string>& text, const std::string& what) {
  return Present(text, what);
}

// Steps over whole code points, so a multi-byte letter counts once. With drop 4, "Item12" gives
// 12; a name with nothing after the dropped part fails like one with letters there.
int32_t IdFromName(std::string_view name, int drop, const std::string& what) {
  size_t pos = 0;
  for (int i = 0; i < drop && pos < name.size(); ++i) NextCodePoint(name, pos);
  std::optional<int32_t> id = ParseDecimalInteger(name.substr(pos));
  if (!id) {
    throw IntakeValueError(what + ": the name '" + OneLine(name) +
                           "' does not end in a valid integer value");
  }
  return *id;
}

}  // namespace halvex::intake
