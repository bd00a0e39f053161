// Values of parameters, package variables and fields, and their conversions.
//
// A value is NULL, an integer, a floating-point number, a text or a date-time
// (platform/base/date_time.h, local time). Every value gives itself in each of these forms as the
// system's formats need: NULL gives 0, 0.0, "" and the zero date-time (1899-12-30 00:00); a float
// gives an integer rounded to the nearest (halves to even); a number gives text in the general
// format of at most 15 significant digits with the decimal separator the caller asks for ("1234.5",
// "0.1", "100", "1E20"); a date-time gives text "dd.mm.yyyy hh:nn:ss" (the time left out at
// midnight); a text gives a number or a date-time when it reads as one ("2012-06-14 15:46:48",
// "14.06.2012") and a DbError otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/base/date_time.h"

namespace halvex::platform::db {

enum class DataType { kUnknown, kInteger, kFloat, kString, kDateTime, kCursor };

class Value {
 public:
  Value() = default;  // NULL
  static Value Integer(int64_t v) { return Value(Storage(v)); }
  static Value Float(double v) { return Value(Storage(v)); }
  static Value String(std::string v) { return Value(Storage(std::move(v))); }
  static Value FromDateTime(DateTime v) { return Value(Storage(v)); }

  bool IsNull() const { return v_.index() == 0; }
  DataType type() const;

  int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString(char decimal_separator = '.') const;
  DateTime AsDateTime() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  using Storage = std::variant<std::monostate, int64_t, double, std::string, DateTime>;
  explicit Value(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// A number in the general format of at most 15 significant digits: no thousands separator, no
// trailing zeros, fixed notation from 0.00001 up to 15 integer digits and exponent notation
// ("1.5E-7", "1E20") outside that range.
std::string FormatNumber(double value, char decimal_separator);
void AppendNumber(double value, char decimal_separator, std::string& out);

}  // namespace halvex::platform::db
