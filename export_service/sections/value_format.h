// The value formats of the export sections: how a column value becomes the text of an attribute
// or element. The labels `int`, `num`, `dt`, `dt?`, `date`, `var` and `str` of the field tables
// are the functions below; each takes a `FieldValue`, the simple form of a column value (its
// kind, whether it is NULL, and the value).
//
// Numbers use "," as the decimal separator, which the document sections always set. Pure
// functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date_time.h"

namespace halvex {

// The kind of a column as the database layer types it.
enum class FieldKind { kInteger, kFloat, kText, kDateTime };

// One column value. `text` is UTF-8 and borrowed: it must outlive the value. A floating value
// that the database holds as an exact decimal carries its digits in `decimal` as well
// ("-48.250750", borrowed like `text`), for the formats that round it.
struct FieldValue {
  FieldKind kind = FieldKind::kText;
  bool is_null = true;
  int64_t integer = 0;
  double number = 0;
  std::string_view text;
  DateTime date_time;
  std::string_view decimal;

  static FieldValue Null(FieldKind kind) { return FieldValue{kind, true, 0, 0, {}, {}, {}}; }
  static FieldValue Integer(int64_t v) {
    return FieldValue{FieldKind::kInteger, false, v, 0, {}, {}, {}};
  }
  static FieldValue Float(double v) {
    return FieldValue{FieldKind::kFloat, false, 0, v, {}, {}, {}};
  }
  // An exact decimal ("-48.250750", "." as separator) and the double nearest to it.
  static FieldValue Decimal(std::string_view digits, double v) {
    return FieldValue{FieldKind::kFloat, false, 0, v, {}, {}, digits};
  }
  static FieldValue Text(std::string_view v) {
    return FieldValue{FieldKind::kText, false, 0, 0, v, {}, {}};
  }
  static FieldValue At(DateTime v) {
    return FieldValue{FieldKind::kDateTime, false, 0, 0, {}, v, {}};
  }
};

// `int`: decimal integer, "-" before negative values, NULL gives "0". A fractional value is
// rounded to the nearest integer, a half to the even neighbour (2.5 gives 2, 3.5 gives 4). Text is
// read as a number ("." or "," as separator); empty or blank text counts as NULL. Throws
// std::invalid_argument for text that is no number, a date-time, or a value that is not finite.
std::string FormatInt(const FieldValue& value);

// `num`: the general format with at most 15 significant digits, rounded; no thousands separator,
// no trailing zeros, "," as decimal separator; NULL gives "0". Plain notation while the rounded
// magnitude has at most 15 integer digits and at most four zeros after the separator before its
// first digit (1E-5 <= |v| < 1E15): "1234,5", "0,00001", "999999999999999". Otherwise exponent
// notation: the digits with "," after the first, "E", "-" for a negative exponent, the exponent
// without leading zeros: "1E15", "1,5E20", "1E-6", "-1,23456789012346E-7". NaN and infinities give
// "NAN", "INF" and "-INF". Integers are taken as floating values; text is read as a number, and a
// date-time as its day count.
std::string FormatNum(const FieldValue& value);
// `num` of a fixed-point amount with four decimal places: the value is first rounded to 0.0001,
// so 12.34567 gives "12,3457". An exact decimal is rounded from its own digits, not from the
// double nearest to it (48.250750 gives "48,2508", though that double lies below the half); an
// exact half goes to the even neighbour, as a four-decimal fixed-point amount rounds (41.47225
// gives "41,4722", 1.00015 gives "1,0002").
std::string FormatAmount(const FieldValue& value);
// `num` of a plain double (the core of FormatNum).
std::string FormatNumber(double value);

// "dd-mm-yyyy hh:nn:ss", 24-hour clock; 14 June 2012 15:46:48 gives "14-06-2012 15:46:48".
std::string FormatXmlDateTime(DateTime value);
// `dt`: FormatXmlDateTime of the value; NULL gives "30-12-1899 00:00:00". Numbers count as days.
std::string FormatDt(const FieldValue& value);
// `dt?`: empty text for NULL, otherwise as `dt`.
std::string FormatDtOrEmpty(const FieldValue& value);
// `date`: "dd.mm.yyyy" of the value's day; NULL gives "30.12.1899".
std::string FormatDate(const FieldValue& value);

// `str`: the value as text by its kind: text as it is, integers in decimal, floating values as
// `num`, date-times as "dd.mm.yyyy hh:nn:ss" (the time left out at midnight); NULL gives "".
std::string FormatStr(const FieldValue& value);
// `var`: as `str`, but NULL gives no text at all: the caller leaves the element out.
std::optional<std::string> FormatVar(const FieldValue& value);

}  // namespace halvex
