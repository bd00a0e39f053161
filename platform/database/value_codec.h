// Inside the database layer: a value seen without copying (a field of a fetched row, or a
// Value), decoded from PostgreSQL's binary format, and the conversions every value shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/date_time.h"
#include "platform/database/value.h"

namespace halvex::platform::db::internal {

// kDecimal: an exact decimal number held as text in s ("-123.4500"), as numeric values come;
// it is formatted from its digits and turned into a double only when asked for one.
struct Scalar {
  enum Kind { kNull, kInteger, kFloat, kText, kDateTime, kBool, kDecimal } kind = kNull;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
  DateTime dt;
};

// Type OIDs the layer knows.
enum : uint32_t {
  kOidBool = 16,
  kOidBytea = 17,
  kOidChar = 18,
  kOidName = 19,
  kOidInt8 = 20,
  kOidInt2 = 21,
  kOidInt4 = 23,
  kOidText = 25,
  kOidOid = 26,
  kOidJson = 114,
  kOidXml = 142,
  kOidFloat4 = 700,
  kOidFloat8 = 701,
  kOidUnknown = 705,
  kOidBpchar = 1042,
  kOidVarchar = 1043,
  kOidDate = 1082,
  kOidTime = 1083,
  kOidTimestamp = 1114,
  kOidTimestamptz = 1184,
  kOidNumeric = 1700,
  kOidRefcursor = 1790,
  kOidUuid = 2950,
  kOidJsonb = 3802,
  kOidVoid = 2278,
};

DataType DataTypeOfOid(uint32_t oid);

// Decodes one value of type oid in binary format; text that must be built (uuid) goes to
// *scratch, which must outlive the result. Throws DbError for a type the layer cannot read.
Scalar DecodeBinary(uint32_t oid, const char* data, int length, std::string* scratch);

int64_t ScalarAsInteger(const Scalar& v);
double ScalarAsFloat(const Scalar& v);
void AppendScalar(const Scalar& v, char decimal_separator, std::string& out);
DateTime ScalarAsDateTime(const Scalar& v);
DataType ScalarType(const Scalar& v);

Value ToValue(const Scalar& v);

// The general format of AppendNumber for the significant digits digits[0..n) (the first not
// zero) with the decimal exponent of the first; and for an exact decimal text ("-12.50"),
// rounded half up to 15 significant digits.
void AppendGeneral(bool negative, const char* digits, int n, int exponent, char decimal_separator,
                   std::string& out);
void AppendDecimal(std::string_view text, char decimal_separator, std::string& out);

// The text sent for a parameter value (text format, understood by every input function).
std::string ParameterText(const Value& v);

}  // namespace halvex::platform::db::internal
