/*
 * Converts scalar values to the peer's text form and back. Zero values are written as empty text,
 * and the parsers read empty text as zero or its equivalent, so the two directions must change
 * together. Apart from ParseBoolean, which accepts any text, the parsers must consume the whole
 * input and return nullopt for malformed or out-of-range text.
 */
#include "platform/remote_call/scalar_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halvex::platform::remote_call {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal at text[pos], at most `max_digits` digits; nothing when none.
std::optional<int> ReadSmall(std::string_view text, size_t& pos, int max_digits) {
  int v = 0, n = 0;
  // Digits beyond max_digits stay unread, so the caller's check for a separator fails: in
  // "20245-1-1" the year stops at 2024 and the 5 is not a separator.
  while (pos < text.size() && IsDigit(text[pos]) && n < max_digits) {
    v = v * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return v;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// REQUIRES: m in 1..12, since it indexes the table.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string FormatInteger(int64_t v) { return v == 0 ? std::string() : std::to_string(v); }

std::string FormatFloat(double v) {
  // NaN shares the empty text with zero, so it reads back as 0.
  if (v == 0 || std::isnan(v)) return std::string();
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  // "%G" writes "1.5E-07" and "1E+20"; the peer writes "1.5E-7" and "1E20".
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  size_t i = e + 1;
  bool negative = false;
  // In "1.5E-07" this steps over the sign, and the loop below drops leading zeros but keeps the
  // last digit, so an exponent is never left empty. The result is "1.5E-7".
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return mantissa + "E" + (negative ? "-" : "") + s.substr(i);
}

std::string FormatCurrency(int64_t ten_thousandths) {
  if (ten_thousandths == 0) return std::string();
  bool negative = ten_thousandths < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit in
  // int64_t.
  uint64_t a = negative ? 0 - static_cast<uint64_t>(ten_thousandths)
                        : static_cast<uint64_t>(ten_thousandths);
  std::string s = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac != 0) {
    char buf[8];
    // The leading zeros carry the place value: 10500 gives units 1 and frac 500, printed as "0500"
    // and trimmed to "1.05".
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return negative ? "-" + s : s;
}

std::string FormatDateTime(halvex::DateTime v) {
  if (v.days() == 0) return std::string();
  DateTimeFields f = v.Fields();
  // A value on 1899-12-30 counts as a time without a date, and only its time is written. Midnight
  // on other days is written as the date alone.
  bool has_date = !(f.year == 1899 && f.month == 12 && f.day == 30);
  bool has_time = f.hour || f.minute || f.second || f.millisecond;
  std::string s;
  if (has_date) {
    s = std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day);
  }
  if (has_time || !has_date) {
    if (!s.empty()) s += ' ';
    // No part is padded with zeros, so 7:04:09 and 30 ms becomes "7:4:9.30".
    s += std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second) +
         "." + std::to_string(f.millisecond);
  }
  return s;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  if (text.empty()) return 0;
  size_t start = 0;
  if (text[0] == '+') start = 1;  // lenient: the peer never writes it, but a reader may
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the pointer check is what rejects
  // trailing text such as "12x".
  if (ec != std::errc() || ptr != text.data() + text.size() || start == text.size()) {
    return std::nullopt;
  }
  // from_chars takes a minus sign itself, so "+-5" would otherwise read as -5.
  if (start == 1 && text.size() > 1 && text[1] == '-') return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view text) {
  if (text.empty()) return 0.0;
  double v = 0;
  // from_chars also understands "INF" and "-INF", as FormatFloat writes them, but takes no leading
  // '+'.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseCurrency(std::string_view text) {
  if (text.empty()) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  constexpr uint64_t kMaxUnits = 922337203685477ULL;  // fits in int64 as ten-thousandths
  uint64_t units = 0;
  int digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    units = units * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so units stays small enough that neither the next step nor the
    // scaling by 10000 can overflow.
    if (units > kMaxUnits) return std::nullopt;
    ++i;
    ++digits;
  }
  uint64_t frac = 0;
  int frac_digits = 0;
  bool round_up = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      if (frac_digits < 4) {
        frac = frac * 10 + static_cast<uint64_t>(text[i] - '0');
      } else if (frac_digits == 4) {
        // Only the fifth decimal decides the rounding: "1.23456" gives 12345 plus 1, that is
        // 12346. The sign is applied at the end, so halves round away from zero.
        round_up = text[i] >= '5';
      }
      ++frac_digits;
      ++digits;
      ++i;
    }
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "-" and "." do
  // not.
  if (i != text.size() || digits == 0) return std::nullopt;
  // Scales short fractions to four places: in "1.5" the 5 becomes 5000, for a total of 15000.
  for (int k = frac_digits; k < 4; ++k) frac *= 10;
  uint64_t total = units * 10000 + frac + (round_up ? 1 : 0);
  // The limit on units still lets through fractions above .5807 at the very top, which are caught
  // here.
  if (total > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t v = static_cast<int64_t>(total);
  return negative ? -v : v;
}

std::optional<halvex::DateTime> ParseDateTime(std::string_view text) {
  if (text.empty()) return halvex::DateTime();
  DateTimeFields f;
  size_t pos = 0;
  bool has_date = false;
  // A date has a '-' or '/' after its first number; a time has a ':'.
  size_t probe = pos;
  while (probe < text.size() && IsDigit(text[probe])) ++probe;
  if (probe < text.size() && (text[probe] == '-' || text[probe] == '/')) {
    auto y = ReadSmall(text, pos, 4);
    if (!y || pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
    ++pos;
    auto m = ReadSmall(text, pos, 2);
    if (!m || pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
    ++pos;
    auto d = ReadSmall(text, pos, 2);
    // The month is tested before DaysInMonth uses it as an index. "2023-2-29" fails here,
    // "2024-2-29" passes.
    if (!d || *y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > DaysInMonth(*y, *m)) {
      return std::nullopt;
    }
    f.year = *y;
    f.month = *m;
    f.day = *d;
    has_date = true;
    if (pos < text.size()) {
      if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
      ++pos;
    }
  }
  // After a date the time is optional, even when a separator ends the text: "2024-1-2 " passes as
  // the date alone. Without a date, a time is required.
  if (pos < text.size() || !has_date) {
    auto h = ReadSmall(text, pos, 2);
    if (!h || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    auto n = ReadSmall(text, pos, 2);
    if (!n) return std::nullopt;
    std::optional<int> s = 0, z = 0;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      s = ReadSmall(text, pos, 2);
      if (!s) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The digits are a number of milliseconds, not a decimal fraction: ".5" means 5 ms,
        // matching the unpadded output of FormatDateTime.
        z = ReadSmall(text, pos, 3);
        if (!z) return std::nullopt;
      }
    }
    if (pos != text.size() || *h > 23 || *n > 59 || *s > 59) return std::nullopt;
    f.hour = *h;
    f.minute = *n;
    f.second = *s;
    f.millisecond = *z;
  }
  return halvex::DateTime::FromFields(f);
}

bool ParseBoolean(std::string_view text) {
  std::string u;
  for (char c : text) u += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // Whatever is not on this list is true, including unknown words and "0" with a space around it.
  return !(u.empty() || u == "0" || u == "F" || u == "N" || u == "FALSE" || u == "NO");
}

}  // namespace halvex::platform::remote_call
