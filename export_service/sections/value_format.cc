#include "export_service/sections/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/base/text.h"

namespace halvex {
namespace {

constexpr int kSignificantDigits = 15;

// Reads text as a number, with "." or "," as the decimal separator.
double ParseNumber(std::string_view text) {
  std::string s(Trim(text));
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  double v = 0;
  const char* first = s.data();
  if (!s.empty() && s[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a number");
  }
  return v;
}

bool BlankText(const FieldValue& v) { return v.kind == FieldKind::kText && Trim(v.text).empty(); }

// The value as a double for `num`; NULL and blank text give 0.
double NumberOf(const FieldValue& v) {
  if (v.is_null || BlankText(v)) return 0;
  switch (v.kind) {
    case FieldKind::kInteger:
      return static_cast<double>(v.integer);
    case FieldKind::kFloat:
      return v.number;
    case FieldKind::kText:
      return ParseNumber(v.text);
    case FieldKind::kDateTime:
      return v.date_time.days();
  }
  return 0;
}

std::string RoundedInteger(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("the value is not a finite number");
  const double r = std::nearbyint(v);  // the default rounding mode: a half to even
  if (std::fabs(r) < 9.2e18) return std::to_string(static_cast<int64_t>(r));
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.0f", r);  // every digit of a large integral double
  return std::string(buf, static_cast<size_t>(n));
}

DateTime DateTimeOf(const FieldValue& v) {
  if (v.is_null) return DateTime();
  switch (v.kind) {
    case FieldKind::kDateTime:
      return v.date_time;
    case FieldKind::kInteger:
      return DateTime(static_cast<double>(v.integer));
    case FieldKind::kFloat:
      return DateTime(v.number);
    case FieldKind::kText:
      throw std::invalid_argument("'" + std::string(v.text) + "' is not a date and time");
  }
  return DateTime();
}

// Local date and time as text: the day, and the time when it is not midnight.
std::string DateTimeText(DateTime value) {
  DateTimeFields f = value.Fields();
  std::string s = Pad(f.day, 2) + "." + Pad(f.month, 2) + "." + Pad(f.year, 4);
  if (f.hour || f.minute || f.second || f.millisecond) {
    s += " " + Pad(f.hour, 2) + ":" + Pad(f.minute, 2) + ":" + Pad(f.second, 2);
  }
  return s;
}

// An exact decimal ("-48.250750") rounded to four decimal places, a half to the even
// neighbour, as the double of the rounded digits.
double RoundedToFourPlaces(std::string_view decimal) {
  constexpr size_t kPlaces = 4;
  std::string digits(decimal);
  const size_t point = digits.find('.');
  if (point == std::string::npos || digits.size() - point - 1 <= kPlaces) {
    return ParseNumber(digits);
  }
  const size_t last = point + kPlaces;  // the last digit kept
  const char first_dropped = digits[last + 1];
  bool up = first_dropped > '5';
  if (first_dropped == '5') {
    const bool above_half = digits.find_first_not_of('0', last + 2) != std::string::npos;
    up = above_half || (digits[last] - '0') % 2 == 1;
  }
  digits.resize(last + 1);
  // One unit of the last place added: a carry runs through nines, past the point, and out of
  // the first digit as a new leading one.
  size_t i = digits.size();
  while (up && i-- > 0) {
    char& d = digits[i];
    if (d == '.') continue;
    if (d == '-') {
      digits.insert(i + 1, 1, '1');
      up = false;
    } else if (d == '9') {
      d = '0';
    } else {
      ++d;
      up = false;
    }
  }
  if (up) digits.insert(0, 1, '1');
  return ParseNumber(digits);
}

}  // namespace

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // The shortest digits that identify the double; a value that needs more than 15 of them is
  // rounded to 15. Any decimal of at most 15 digits survives the trip to a normal double and
  // back, so the shortest form, when short enough, is the correctly rounded 15-digit form.
  // Subnormal doubles carry fewer digits, so they are always rounded to 15.
  char buf[64];
  auto res = std::fabs(value) < std::numeric_limits<double>::min()
                 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 kSignificantDigits - 1)
                 : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  auto count_digits = [&](const char* end) {
    int n = 0;
    for (const char* p = buf; p < end && *p != 'e'; ++p) n += (*p >= '0' && *p <= '9');
    return n;
  };
  if (count_digits(res.ptr) > kSignificantDigits) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                        kSignificantDigits - 1);
  }
  // buf: [-]d[.ddd]e(+|-)xx
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  while (*p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  ++p;
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out += '-';
  const int count = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent < kSignificantDigits) {
    if (exponent < 0) {
      out += "0,";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      out += digits;
      out.append(static_cast<size_t>(exponent + 1 - count), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out += ',';
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
  } else {
    out += digits[0];
    if (count > 1) {
      out += ',';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

std::string FormatInt(const FieldValue& value) {
  if (value.is_null || BlankText(value)) return "0";
  switch (value.kind) {
    case FieldKind::kInteger:
      return std::to_string(value.integer);
    case FieldKind::kFloat:
      return RoundedInteger(value.number);
    case FieldKind::kText: {
      std::string_view t = Trim(value.text);
      int64_t i = 0;
      const char* first = t.data() + (t[0] == '+' ? 1 : 0);
      auto [end, ec] = std::from_chars(first, t.data() + t.size(), i);
      if (ec == std::errc() && end == t.data() + t.size()) return std::to_string(i);
      return RoundedInteger(ParseNumber(t));
    }
    case FieldKind::kDateTime:
      throw std::invalid_argument("a date and time is not an integer");
  }
  return "0";
}

std::string FormatNum(const FieldValue& value) { return FormatNumber(NumberOf(value)); }

std::string FormatAmount(const FieldValue& value) {
  if (!value.is_null && !value.decimal.empty())
    return FormatNumber(RoundedToFourPlaces(value.decimal));
  const double v = NumberOf(value);
  if (!std::isfinite(v)) return FormatNumber(v);
  return FormatNumber(std::nearbyint(v * 10000.0) / 10000.0);
}

std::string FormatXmlDateTime(DateTime value) {
  DateTimeFields f = value.Fields();
  return Pad(f.day, 2) + "-" + Pad(f.month, 2) + "-" + Pad(f.year, 4) + " " + Pad(f.hour, 2) + ":" +
         Pad(f.minute, 2) + ":" + Pad(f.second, 2);
}

std::string FormatDt(const FieldValue& value) { return FormatXmlDateTime(DateTimeOf(value)); }

std::string FormatDtOrEmpty(const FieldValue& value) {
  if (value.is_null) return std::string();
  return FormatDt(value);
}

std::string FormatDate(const FieldValue& value) { return DateTimeOf(value).FormatDdMmYyyy('.'); }

std::string FormatStr(const FieldValue& value) {
  if (value.is_null) return std::string();
  switch (value.kind) {
    case FieldKind::kInteger:
      return std::to_string(value.integer);
    case FieldKind::kFloat:
      return FormatNumber(value.number);
    case FieldKind::kText:
      return std::string(value.text);
    case FieldKind::kDateTime:
      return DateTimeText(value.date_time);
  }
  return std::string();
}

std::optional<std::string> FormatVar(const FieldValue& value) {
  if (value.is_null) return std::nullopt;
  return FormatStr(value);
}

}  // namespace halvex
