/*
 * Turns PostgreSQL's binary values into Scalars, converts Scalars to the type a caller asks for,
 * and writes values as text for reading and for parameters. DecodeBinary picks a decoder by type
 * OID; a numeric that is not returned as an integer and a UUID are built as text in the caller's
 * scratch string, which the next such decode overwrites. A Value is turned into a Scalar by View
 * for each access, so values just decoded and values kept by the program follow the same
 * conversion rules. Both ways of formatting numbers, from a double and from decimal text, end in
 * AppendGeneral.
 */
#include "platform/database/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/base/text.h"
#include "platform/database/db_error.h"
#include "platform/database/value_codec.h"

namespace halvex::platform::db {
namespace internal {
namespace {

// Days from 1899-12-30 to 2000-01-01, PostgreSQL's epoch of dates and timestamps.
constexpr int64_t kPgEpochDays = 36526;
constexpr int64_t kMicrosPerDay = 86400000000LL;
constexpr double kMillisPerDay = 86400000.0;

// Values arrive with the high byte first. Reading through unsigned char keeps bytes above 0x7F
// from being sign-extended: the bytes 01 02 give 258.
uint16_t Be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
uint32_t Be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
uint64_t Be64(const char* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }

DbError ConversionError(std::string_view text, const char* to) {
  return DbError(DbErrorKind::kOther, "",
                 "\"" + std::string(text) + "\" is not a valid " + to + " value");
}

// The decoders call this before they read the bytes, so that a value of the wrong size throws
// instead of being read past its end.
void NeedLength(int length, int expected, uint32_t oid) {
  if (length != expected) {
    throw DbError(DbErrorKind::kOther, "",
                  "Malformed value of type " + std::to_string(oid) + " from the server");
  }
}

// Microseconds since 2000-01-01 of a timestamp without time zone: the wall time as stored.
DateTime FromPgMicros(int64_t micros) {
  int64_t day = micros / kMicrosPerDay;
  int64_t rest = micros % kMicrosPerDay;
  // Division truncates toward zero, so a time before 2000 leaves a negative rest. For -1
  // microsecond, day 0 and rest -1 become day -1 and rest 86399999999, the last millisecond of
  // 1999-12-31.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --day;
  }
  // The same arithmetic as DateTime::FromFields, so that equal times compare equal.
  double ms = static_cast<double>(rest / 1000);
  return DateTime(static_cast<double>(day + kPgEpochDays) + ms / kMillisPerDay);
}

// A numeric is a header of four 16-bit fields followed by base-10000 digits, where weight is the
// power of 10000 of the first digit. 12345.67 has weight 1 and the digits 1, 2345, 6700, and
// becomes the text "12345.6700"; AppendGeneral drops the trailing zeros later.
Scalar DecodeNumeric(const char* p, int length, std::string* scratch) {
  if (length < 8) NeedLength(length, 8, kOidNumeric);
  const int ndigits = static_cast<int16_t>(Be16(p));
  const int weight = static_cast<int16_t>(Be16(p + 2));
  const uint16_t sign = Be16(p + 4);
  const int dscale = Be16(p + 6);
  // From here on digit(i) stays inside the value for every i from 0 below ndigits. A negative
  // ndigits fails here too, since 8 + 2 * ndigits is then less than 8.
  if (length != 8 + 2 * ndigits) NeedLength(length, 8 + 2 * ndigits, kOidNumeric);
  Scalar v;
  v.kind = Scalar::kFloat;
  if (sign == 0xC000) {
    v.d = std::numeric_limits<double>::quiet_NaN();
    return v;
  }
  if (sign == 0xD000 || sign == 0xF000) {
    v.d = sign == 0xD000 ? HUGE_VAL : -HUGE_VAL;
    return v;
  }
  const bool negative = sign == 0x4000;
  auto digit = [&](int i) { return static_cast<int>(Be16(p + 8 + 2 * i)); };
  if (dscale == 0) {
    // An integral value: exact as an integer while it fits.
    int64_t acc = 0;
    bool fits = true;
    // Trailing zero groups are not sent, so missing ones count as 0: 10000 comes as the single
    // digit 1 with weight 1 and is built as 1, then 1 * 10000 + 0. The sign is applied last, so
    // the smallest int64_t does not fit and goes on as decimal text.
    for (int i = 0; i <= weight && fits; ++i) {
      int d = i < ndigits ? digit(i) : 0;
      fits = !__builtin_mul_overflow(acc, int64_t{10000}, &acc) &&
             !__builtin_add_overflow(acc, int64_t{d}, &acc);
    }
    if (fits) {
      v.kind = Scalar::kInteger;
      v.i = negative ? -acc : acc;
      return v;
    }
  }
  // Otherwise the exact decimal text; a double is made from it only when one is asked for.
  std::string& text = *scratch;
  text.clear();
  if (negative) text += '-';
  // Writes one base-10000 group. Without padding up to three leading zeros are dropped, so 7 gives
  // "7" and 0 gives "0"; with padding 7 gives "0007", which groups after the first need to keep
  // their place value.
  auto put4 = [&](int d, bool pad) {
    char g[4] = {static_cast<char>('0' + d / 1000), static_cast<char>('0' + d / 100 % 10),
                 static_cast<char>('0' + d / 10 % 10), static_cast<char>('0' + d % 10)};
    int skip = 0;
    if (!pad) {
      while (skip < 3 && g[skip] == '0') ++skip;
    }
    text.append(g + skip, static_cast<size_t>(4 - skip));
  };
  if (weight < 0) {
    text += '0';
  } else {
    for (int i = 0; i <= weight; ++i) put4(i < ndigits ? digit(i) : 0, i > 0);
  }
  if (ndigits > weight + 1) {
    text += '.';
    // Below weight -1 the index starts negative, and those steps write the zero groups that were
    // not sent. 0.00001234 has weight -2 and the digit 1234: i = -1 writes "0000" and i = 0 writes
    // "1234".
    for (int i = weight + 1; i < ndigits; ++i) put4(i < 0 ? 0 : digit(i), true);
  }
  v.kind = Scalar::kDecimal;
  v.s = text;
  return v;
}

// Reads exactly n digits at s[pos]; false when they are not digits.
bool Digits(std::string_view s, size_t& pos, int n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  // The position moves only on success; after a failure out may hold part of the number.
  pos += n;
  return true;
}

// Seconds and their fraction are optional, and fields that are absent keep the value they had in
// f. Ranges are not checked here but in ParseDateTime, once the whole text is read.
bool ParseTime(std::string_view s, size_t& pos, DateTimeFields& f) {
  if (!Digits(s, pos, 2, f.hour) || pos >= s.size() || s[pos++] != ':' ||
      !Digits(s, pos, 2, f.minute)) {
    return false;
  }
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!Digits(s, pos, 2, f.second)) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      int scale = 100;
      // The digits weigh 100, 10, 1 and then 0, so ".5" is 500 ms and ".1239" is 123 ms: further
      // digits are consumed but cut off, not rounded.
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        f.millisecond += (s[pos++] - '0') * scale;
        scale /= 10;
      }
    }
  }
  return true;
}

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" or "dd.mm.yyyy[ hh:nn[:ss[.zzz]]]".
bool ParseDateTime(std::string_view s, DateTime& out) {
  s = Trim(s);
  DateTimeFields f;
  size_t pos = 0;
  // The place of the first separator tells the two forms apart. The minimum length of 10 also
  // keeps the unchecked s[pos++] reads of the date part within the text.
  if (s.size() >= 10 && s[4] == '-') {
    if (!Digits(s, pos, 4, f.year) || s[pos++] != '-' || !Digits(s, pos, 2, f.month) ||
        s[pos++] != '-' || !Digits(s, pos, 2, f.day)) {
      return false;
    }
  } else if (s.size() >= 10 && s[2] == '.') {
    if (!Digits(s, pos, 2, f.day) || s[pos++] != '.' || !Digits(s, pos, 2, f.month) ||
        s[pos++] != '.' || !Digits(s, pos, 4, f.year)) {
      return false;
    }
  } else {
    return false;
  }
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    ++pos;
    if (!ParseTime(s, pos, f)) return false;
  }
  // Text left over after the time is an error, so "2024-01-02 03:04Z" is refused. Since out is set
  // after this check, it is unchanged when parsing fails.
  if (pos != s.size() || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 ||
      f.minute > 59 || f.second > 59) {
    return false;
  }
  out = DateTime::FromFields(f);
  return true;
}

void AppendInteger(int64_t v, std::string& out) {
  // The longest int64_t takes 20 characters with its sign, so to_chars has room for any value.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

// Writes the last two decimal digits of v, zero-padded: 7 gives "07". The caller splits a year
// into two such halves, 2024 into 20 and 24.
void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

void AppendDateTime(DateTime v, std::string& out) {
  DateTimeFields f = v.Fields();
  // "dd.mm.yyyy hh:nn:ss", written by hand: this runs for every date-time value read as text.
  char buf[19] = {'0', '0', '.', '0', '0', '.', '0', '0', '0', '0',
                  ' ', '0', '0', ':', '0', '0', ':', '0', '0'};
  Put2(buf, f.day);
  Put2(buf + 3, f.month);
  Put2(buf + 6, f.year / 100);
  Put2(buf + 8, f.year % 100);
  // At midnight only the date is written. Milliseconds are never written, but they count here:
  // half a second past midnight is shown with "00:00:00".
  const bool midnight = f.hour == 0 && f.minute == 0 && f.second == 0 && f.millisecond == 0;
  if (!midnight) {
    Put2(buf + 11, f.hour);
    Put2(buf + 14, f.minute);
    Put2(buf + 17, f.second);
  }
  out.append(buf, midnight ? 10 : 19);
}

// from_chars does not depend on the locale, so the point in the text of a numeric is read as the
// decimal separator everywhere.
double DecimalToDouble(std::string_view text) {
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

}  // namespace

// Writes a number given as n significant digits, with exponent the power of ten of the first one.
// REQUIRES: n >= 1. Exponents from -5 to 14 give plain notation, others scientific. With the
// digits "15" and a point as separator, exponent 0 gives "1.5", 3 gives "1500", -3 gives "0.0015"
// and 15 gives "1.5E15".
void AppendGeneral(bool negative, const char* digits, int n, int exponent, char decimal_separator,
                   std::string& out) {
  while (n > 1 && digits[n - 1] == '0') --n;
  if (negative) out += '-';
  if (exponent >= -5 && exponent < 15) {
    if (exponent >= 0) {
      for (int k = 0; k <= exponent; ++k) out += k < n ? digits[k] : '0';
      if (n > exponent + 1) {
        out += decimal_separator;
        out.append(digits + exponent + 1, static_cast<size_t>(n - exponent - 1));
      }
    } else {
      out += '0';
      out += decimal_separator;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<size_t>(n));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += decimal_separator;
    out.append(digits + 1, static_cast<size_t>(n - 1));
  }
  out += 'E';
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof(buf), exponent);
  out.append(buf, end.ptr);
}

// Rounds on the decimal digits themselves instead of going through a double, so a half is
// recognized exactly. The text is expected in the form DecodeNumeric builds: an optional minus,
// digits and at most one point.
void AppendDecimal(std::string_view text, char decimal_separator, std::string& out) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // The significant digits (at most 15, rounded half up) and the exponent of the first.
  char digits[17];
  int n = 0;
  int integer_digits = 0;
  int position = 0;  // digits seen, zeros included
  int first = -1;    // position of the first non-zero digit
  bool round_up = false;
  bool in_fraction = false;
  for (char c : text) {
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) ++integer_digits;
    if (first < 0 && c == '0') {
      ++position;
      continue;
    }
    if (first < 0) first = position;
    ++position;
    if (n < 15) {
      digits[n++] = c;
    } else if (n == 15) {
      round_up = c >= '5';
      n = 16;  // the rest does not count
    }
  }
  // With no non-zero digit the result is a plain "0", without sign or decimals: "-0.00" and an
  // empty text both end here.
  if (first < 0) {
    out += '0';
    return;
  }
  if (n > 15) n = 15;
  // The place of the first non-zero digit relative to the point gives the exponent. In "0.00123"
  // there is one integer digit and first is 3, so the exponent is 1 - 1 - 3 = -3.
  int exponent = integer_digits - 1 - first;
  // The carry runs left through nines. If all of them roll over, a single 1 with the next exponent
  // remains: 999999999999999.5 has 15 nines and exponent 14, and becomes 1 with exponent 15,
  // written "1E15".
  if (round_up) {
    int k = n - 1;
    while (k >= 0 && digits[k] == '9') digits[k--] = '0';
    if (k >= 0) {
      ++digits[k];
    } else {
      digits[0] = '1';
      n = 1;
      ++exponent;
    }
  }
  AppendGeneral(negative, digits, n, exponent, decimal_separator, out);
}

// The type of a column, known without a value. It can differ from ScalarType of a decoded value: a
// numeric column is kFloat here, while the numeric 42 with scale 0 decodes to an integer. An OID
// not listed gives kUnknown here, but makes DecodeBinary throw.
DataType DataTypeOfOid(uint32_t oid) {
  switch (oid) {
    case kOidBool:
    case kOidInt2:
    case kOidInt4:
    case kOidInt8:
    case kOidOid:
      return DataType::kInteger;
    case kOidFloat4:
    case kOidFloat8:
    case kOidNumeric:
      return DataType::kFloat;
    case kOidDate:
    case kOidTime:
    case kOidTimestamp:
    case kOidTimestamptz:
      return DataType::kDateTime;
    case kOidRefcursor:
      return DataType::kCursor;
    case kOidText:
    case kOidVarchar:
    case kOidBpchar:
    case kOidName:
    case kOidChar:
    case kOidJson:
    case kOidJsonb:
    case kOidXml:
    case kOidUnknown:
    case kOidUuid:
    case kOidBytea:
      return DataType::kString;
    default:
      return DataType::kUnknown;
  }
}

namespace {

// The decoders of DecodeBinary, one per family of types.

Scalar DecodeInteger(uint32_t oid, const char* p, int length) {
  Scalar v;
  v.kind = Scalar::kInteger;
  switch (oid) {
    case kOidBool:
      NeedLength(length, 1, oid);
      v.kind = Scalar::kBool;
      v.i = p[0] != 0;
      break;
    case kOidInt2:
      NeedLength(length, 2, oid);
      // The cast to the signed type of the same width restores the sign before widening: the bytes
      // FF FF give -1, not 65535.
      v.i = static_cast<int16_t>(Be16(p));
      break;
    case kOidInt4:
      NeedLength(length, 4, oid);
      v.i = static_cast<int32_t>(Be32(p));
      break;
    case kOidOid:
      NeedLength(length, 4, oid);
      // An OID is unsigned, so it is widened without a signed cast and values above 2147483647
      // stay positive.
      v.i = Be32(p);
      break;
    default:  // kOidInt8
      NeedLength(length, 8, oid);
      v.i = static_cast<int64_t>(Be64(p));
      break;
  }
  return v;
}

Scalar DecodeFloat(uint32_t oid, const char* p, int length) {
  Scalar v;
  v.kind = Scalar::kFloat;
  if (oid == kOidFloat4) {
    NeedLength(length, 4, oid);
    uint32_t bits = Be32(p);
    float f;
    // Copying the bits reinterprets them as a float without breaking the aliasing rules.
    std::memcpy(&f, &bits, 4);
    // Widening is exact, so the rounding of the 4-byte float becomes visible: a stored 0.1 is
    // written as 0.100000001490116.
    v.d = f;
  } else {
    NeedLength(length, 8, oid);
    uint64_t bits = Be64(p);
    std::memcpy(&v.d, &bits, 8);
  }
  return v;
}

// The bytes are passed on as they came, without checking or converting them; this holds for bytea
// too.
Scalar DecodeText(uint32_t oid, const char* p, int length) {
  Scalar v;
  v.kind = Scalar::kText;
  if (oid == kOidJsonb) {  // a version byte, then the text
    // The test for an empty value keeps length - 1 from turning into a huge size.
    v.s = length > 0 ? std::string_view(p + 1, static_cast<size_t>(length - 1)) : "";
  } else {
    v.s = std::string_view(p, static_cast<size_t>(length));
  }
  return v;
}

// Writes 16 bytes as 36 lower-case characters. The hyphens before bytes 4, 6, 8 and 10 give groups
// of 8, 4, 4, 4 and 12 digits.
Scalar DecodeUuid(const char* p, int length, std::string* scratch) {
  NeedLength(length, 16, kOidUuid);
  static const char kHex[] = "0123456789abcdef";
  scratch->clear();
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) *scratch += '-';
    auto b = static_cast<unsigned char>(p[k]);
    *scratch += kHex[b >> 4];
    *scratch += kHex[b & 15];
  }
  Scalar v;
  v.kind = Scalar::kText;
  v.s = *scratch;
  return v;
}

Scalar DecodeDateTime(uint32_t oid, const char* p, int length) {
  Scalar v;
  v.kind = Scalar::kDateTime;
  switch (oid) {
    case kOidDate:
      NeedLength(length, 4, oid);
      // A date is a signed number of days from 2000-01-01, so 1 becomes 36527, which is
      // 2000-01-02.
      v.dt = DateTime(static_cast<double>(static_cast<int32_t>(Be32(p)) + kPgEpochDays));
      break;
    case kOidTime:
      NeedLength(length, 8, oid);
      // A time of day becomes a fraction of day 0, cut to whole milliseconds: 12:00 is 43200000000
      // microseconds and gives 0.5.
      v.dt = DateTime(static_cast<double>(static_cast<int64_t>(Be64(p)) / 1000) / kMillisPerDay);
      break;
    case kOidTimestamp:
      NeedLength(length, 8, oid);
      v.dt = FromPgMicros(static_cast<int64_t>(Be64(p)));
      break;
    default: {  // kOidTimestamptz
      NeedLength(length, 8, oid);
      int64_t micros = static_cast<int64_t>(Be64(p));
      // Rounds down to whole milliseconds before 2000 as well: -1 microsecond gives -1 ms, where
      // plain division would give 0 and move the time forward.
      int64_t millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
      v.dt = DateTime::FromUnixMillis(millis + 946684800000LL);  // 2000-01-01 in Unix time
      break;
    }
  }
  return v;
}

}  // namespace

// REQUIRES: a value that is not NULL, with its length in bytes, since there is no case for NULL
// here. An OID without a decoder throws, so that its binary form is not mistaken for text.
Scalar DecodeBinary(uint32_t oid, const char* p, int length, std::string* scratch) {
  switch (oid) {
    case kOidBool:
    case kOidInt2:
    case kOidInt4:
    case kOidOid:
    case kOidInt8:
      return DecodeInteger(oid, p, length);
    case kOidFloat4:
    case kOidFloat8:
      return DecodeFloat(oid, p, length);
    case kOidNumeric:
      return DecodeNumeric(p, length, scratch);
    case kOidText:
    case kOidVarchar:
    case kOidBpchar:
    case kOidName:
    case kOidChar:
    case kOidJson:
    case kOidXml:
    case kOidUnknown:
    case kOidRefcursor:
    case kOidBytea:
    case kOidJsonb:
      return DecodeText(oid, p, length);
    case kOidUuid:
      return DecodeUuid(p, length, scratch);
    case kOidDate:
    case kOidTime:
    case kOidTimestamp:
    case kOidTimestamptz:
      return DecodeDateTime(oid, p, length);
    default:
      throw DbError(DbErrorKind::kOther, "",
                    "Values of the database type with OID " + std::to_string(oid) +
                        " cannot be read; convert them to text, a number or a timestamp");
  }
}

// The type a caller sees: a Boolean counts as an integer and an exact decimal as a float, because
// DataType is coarser than the Scalar kinds.
DataType ScalarType(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      return DataType::kUnknown;
    case Scalar::kInteger:
    case Scalar::kBool:
      return DataType::kInteger;
    case Scalar::kFloat:
    case Scalar::kDecimal:
      return DataType::kFloat;
    case Scalar::kText:
      return DataType::kString;
    case Scalar::kDateTime:
      return DataType::kDateTime;
  }
  return DataType::kUnknown;
}

// Null reads as 0. Numbers are rounded, but text must be a whole integer apart from surrounding
// blanks: the number 1.5 gives 2, while the text "1.5" throws.
int64_t ScalarAsInteger(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      return 0;
    case Scalar::kInteger:
    case Scalar::kBool:
      return v.i;
    case Scalar::kFloat:
    case Scalar::kDecimal: {
      const double d = v.kind == Scalar::kFloat ? v.d : DecimalToDouble(v.s);
      double r = std::nearbyint(d);  // halves to even, as the system's rounding does
      // Written as a negated range so that NaN, for which every comparison is false, is refused
      // too. The limit lies a little below 2^63, about 9.22e18, so the cast that follows is
      // defined.
      if (!(r > -9.2e18 && r < 9.2e18)) {
        throw DbError(DbErrorKind::kOther, "", FormatNumber(d, '.') + " is out of integer range");
      }
      return static_cast<int64_t>(r);
    }
    case Scalar::kText: {
      std::string_view s = Trim(v.s);
      int64_t out = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), out);
      // from_chars stops at the first character it cannot use, so the end pointer must be compared
      // as well; otherwise "12abc" would read as 12.
      if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        throw ConversionError(v.s, "integer");
      }
      return out;
    }
    case Scalar::kDateTime:
      throw DbError(DbErrorKind::kOther, "", "A date-time value cannot be read as an integer");
  }
  return 0;
}

double ScalarAsFloat(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      return 0;
    case Scalar::kInteger:
    case Scalar::kBool:
      return static_cast<double>(v.i);
    case Scalar::kFloat:
      return v.d;
    case Scalar::kDecimal:
      return DecimalToDouble(v.s);
    case Scalar::kText: {
      std::string s(Trim(v.s));
      // Both separators are accepted, in a copy because from_chars knows only the point. Thousands
      // separators are not: "1.234,5" becomes "1.234.5", parsing stops at the second point, and
      // the value is refused.
      for (char& c : s) {
        if (c == ',') c = '.';
      }
      double out = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), out);
      if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        throw ConversionError(v.s, "floating-point");
      }
      return out;
    }
    case Scalar::kDateTime:
      // The day count that DateTime holds, with the time as its fraction; ScalarAsDateTime turns
      // such a number back into a date-time.
      return v.dt.days();
  }
  return 0;
}

// Adds to the end of out and does not clear it; null adds nothing. The separator affects floats
// and decimals only, and text is appended unchanged.
void AppendScalar(const Scalar& v, char decimal_separator, std::string& out) {
  switch (v.kind) {
    case Scalar::kNull:
      return;
    case Scalar::kInteger:
      AppendInteger(v.i, out);
      return;
    case Scalar::kBool:
      out += v.i ? "True" : "False";
      return;
    case Scalar::kFloat:
      AppendNumber(v.d, decimal_separator, out);
      return;
    case Scalar::kDecimal:
      AppendDecimal(v.s, decimal_separator, out);
      return;
    case Scalar::kText:
      out.append(v.s);
      return;
    case Scalar::kDateTime:
      AppendDateTime(v.dt, out);
      return;
  }
}

// Numbers are taken as days in the scale of DateTime, so 36526 is 2000-01-01. Null gives a default
// DateTime, and a Boolean leaves the switch and throws.
DateTime ScalarAsDateTime(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      return DateTime();
    case Scalar::kInteger:
      return DateTime(static_cast<double>(v.i));
    case Scalar::kFloat:
      return DateTime(v.d);
    case Scalar::kDecimal:
      return DateTime(DecimalToDouble(v.s));
    case Scalar::kText: {
      DateTime out;
      if (!ParseDateTime(v.s, out)) throw ConversionError(v.s, "date-time");
      return out;
    }
    case Scalar::kDateTime:
      return v.dt;
    case Scalar::kBool:
      break;
  }
  throw DbError(DbErrorKind::kOther, "", "A Boolean value cannot be read as a date-time");
}

// Value has no Boolean or decimal alternative, so some detail is lost: True becomes the integer 1
// and is then written "1", and a decimal is rounded to the nearest double.
Value ToValue(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      return Value();
    case Scalar::kInteger:
    case Scalar::kBool:
      return Value::Integer(v.i);
    case Scalar::kFloat:
      return Value::Float(v.d);
    case Scalar::kDecimal:
      return Value::Float(DecimalToDouble(v.s));
    case Scalar::kText:
      return Value::String(std::string(v.s));
    case Scalar::kDateTime:
      return Value::FromDateTime(v.dt);
  }
  return Value();
}

// Text that PostgreSQL can read back, unlike the forms meant for display: "NaN" and "Infinity"
// instead of "NAN" and "INF", and dates with the year first and with milliseconds. Null gives an
// empty string, the same as empty text, so the caller has to tell the two apart.
std::string ParameterText(const Value& v) {
  switch (v.type()) {
    case DataType::kInteger: {
      std::string out;
      AppendInteger(v.AsInteger(), out);
      return out;
    }
    case DataType::kFloat: {
      double d = v.AsFloat();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      char buf[32];
      // 17 significant digits are enough to give back the same double, at the price of forms such
      // as 0.10000000000000001 for 0.1.
      std::snprintf(buf, sizeof(buf), "%.17g", d);
      return buf;
    }
    case DataType::kDateTime: {
      DateTimeFields f = v.AsDateTime().Fields();
      char buf[40];
      std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day,
                    f.hour, f.minute, f.second, f.millisecond);
      return buf;
    }
    default:
      return v.AsString();
  }
}

}  // namespace internal

namespace {

// The case numbers are positions in the variant, so reordering its alternatives means changing
// this switch and the index test in Value::AsString. An empty variant leaves the Scalar as
// constructed.
internal::Scalar View(
    const std::variant<std::monostate, int64_t, double, std::string, DateTime>& v) {
  internal::Scalar s;
  switch (v.index()) {
    case 1:
      s.kind = internal::Scalar::kInteger;
      s.i = std::get<1>(v);
      break;
    case 2:
      s.kind = internal::Scalar::kFloat;
      s.d = std::get<2>(v);
      break;
    case 3:
      s.kind = internal::Scalar::kText;
      s.s = std::get<3>(v);
      break;
    case 4:
      s.kind = internal::Scalar::kDateTime;
      s.dt = std::get<4>(v);
      break;
    default:
      break;
  }
  return s;
}

}  // namespace

DataType Value::type() const { return internal::ScalarType(View(v_)); }
int64_t Value::AsInteger() const { return internal::ScalarAsInteger(View(v_)); }
double Value::AsFloat() const { return internal::ScalarAsFloat(View(v_)); }
DateTime Value::AsDateTime() const { return internal::ScalarAsDateTime(View(v_)); }
std::string Value::AsString(char decimal_separator) const {
  // Text is returned directly, without the detour through a Scalar.
  if (v_.index() == 3) return std::get<3>(v_);
  std::string out;
  internal::AppendScalar(View(v_), decimal_separator, out);
  return out;
}

void AppendNumber(double value, char decimal_separator, std::string& out) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "INF" : "-INF";
    return;
  }
  // Catches negative zero as well, which compares equal to 0 and would otherwise be written with a
  // minus.
  if (value == 0) {
    out += '0';
    return;
  }
  // 15 significant digits: "-d.dddddddddddddde+xx".
  char buf[40];
  // One digit before the point and 14 after it make 15, which hides the usual binary noise: 0.1 +
  // 0.2 becomes 3.00000000000000e-01, and AppendGeneral strips the zeros to "0.3".
  auto written = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[16];
  int n = 0;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  }
  // The exponent is read by hand after its sign; to_chars pads it to two digits, so "e-05" gives 5
  // and is then negated.
  int exponent = 0;
  const char* e = p + 1;
  const bool exponent_negative = e < written.ptr && *e == '-';
  if (e < written.ptr && (*e == '-' || *e == '+')) ++e;
  for (; e < written.ptr; ++e) exponent = exponent * 10 + (*e - '0');
  internal::AppendGeneral(negative, digits, n, exponent_negative ? -exponent : exponent,
                          decimal_separator, out);
}

std::string FormatNumber(double value, char decimal_separator) {
  std::string out;
  AppendNumber(value, decimal_separator, out);
  return out;
}

}  // namespace halvex::platform::db
