/*
 * Parses the serialised text form into a Value tree by recursive descent. One cursor, pos_, moves
 * forward through body_, and each helper consumes its own closing delimiter, so the next one
 * starts exactly on the following item. ReadAt reads a type code and picks the reader for it, and
 * container readers call ReadAt again one level deeper. Counts, lengths, depth and the total
 * number of values are checked before they are relied on, and failures are thrown as ParseError
 * with a position.
 */
#include "platform/remote_call/value_reader.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/remote_call/scalar_text.h"

namespace halvex::platform::remote_call {

ValueReader::ValueReader(std::string_view body, ReaderLimits limits)
    : body_(body), limits_(limits) {}

Value ValueReader::Read() {
  // Each call reads one value and leaves the cursor after it, so values standing one after another
  // can be read by repeated calls. The value count is not reset here and runs on across them.
  if (AtEnd()) Fail("Unexpected end of data", pos_ + 1);
  return ReadAt(0);
}

void ValueReader::Fail(const std::string& message, size_t position) const {
  // Positions in messages count from 1, which is why callers pass a zero-based offset plus one.
  throw ParseError(message + " at " + std::to_string(position));
}

void ValueReader::CountValue() {
  // Exactly max_values values are accepted; the next one fails.
  if (++values_ > limits_.max_values) Fail("Too many values", pos_ + 1);
}

void ValueReader::Expect(char c) {
  if (pos_ >= body_.size()) Fail("Unexpected end of data", pos_ + 1);
  if (body_[pos_] != c) Fail(std::string("Expected '") + c + "'", pos_ + 1);
  ++pos_;
}

std::string_view ValueReader::ReadTypeCode() {
  size_t start = pos_;
  // Type codes are one or two capital letters; "ROWS" is the longest pseudo type.
  while (pos_ < body_.size() && body_[pos_] != '=' && pos_ - start < 8) {
    char c = body_[pos_];
    if (c < 'A' || c > 'Z') break;
    ++pos_;
  }
  std::string_view code = body_.substr(start, pos_ - start);
  // Tells a body that stops too early from one with a wrong character, quoting at most eight bytes
  // of the latter. On success the cursor moves past the '='.
  if (pos_ >= body_.size() || body_[pos_] != '=') {
    if (pos_ >= body_.size()) Fail("Unexpected end of data", pos_ + 1);
    throw ParseError("Unknown object type specifier at " + std::to_string(start + 1) + ": " +
                     std::string(body_.substr(start, std::min<size_t>(pos_ - start + 1, 8))));
  }
  ++pos_;
  // The code may be empty if the '=' came first. ReadAt then refuses it, as no reader matches.
  return code;
}

std::string_view ValueReader::ReadShortText() {
  // There is no escaping, so this form cannot carry a ';'. It serves numbers, counts, function
  // names and field definitions; free text goes through ReadLongText.
  size_t end = body_.find(';', pos_);
  if (end == std::string_view::npos) Fail("Unexpected end of data", body_.size() + 1);
  std::string_view text = body_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return text;
}

// A decimal length, then that many bytes between double quotes.
std::string_view ValueReader::ReadCountedText(const char* missing_length) {
  size_t start = pos_;
  uint64_t len = 0;
  while (pos_ < body_.size() && body_[pos_] >= '0' && body_[pos_] <= '9') {
    len = len * 10 + static_cast<uint64_t>(body_[pos_] - '0');
    // Checking after every digit stops a long run of digits before len can overflow. In a body of
    // 100 bytes, "101" is refused at its third digit.
    if (len > body_.size()) Fail("Length larger than the data", start + 1);
    ++pos_;
  }
  if (pos_ == start) Fail(missing_length, pos_ + 1);
  Expect('"');
  // Checks again against what is left after the opening quote. The length alone decides where the
  // text ends, so 5"a;b"c" yields the five bytes a;b"c with the inner quote and semicolon intact.
  if (len > body_.size() - pos_) Fail("Length larger than the data", start + 1);
  std::string_view text = body_.substr(pos_, len);
  pos_ += len;
  Expect('"');
  return text;
}

std::string_view ValueReader::ReadLongText() {
  if (pos_ >= body_.size()) Fail("Unexpected end of data", pos_ + 1);
  // A lone ';' is the short form of an empty text; 0""; gives the same result.
  if (body_[pos_] == ';') {
    ++pos_;
    return std::string_view();
  }
  std::string_view text = ReadCountedText("Expected a length");
  Expect(';');
  return text;
}

std::string ValueReader::ReadName() {
  if (pos_ >= body_.size()) Fail("Unexpected end of data", pos_ + 1);
  // A leading colon marks the special forms: "::" is an empty name, and :3"a:b": is a counted name
  // that may hold colons itself. Otherwise the name runs to the next colon, as in "Id:".
  if (body_[pos_] == ':') {
    ++pos_;
    if (pos_ < body_.size() && body_[pos_] == ':') {
      ++pos_;
      return std::string();
    }
    std::string name(ReadCountedText("Expected a name length"));
    Expect(':');
    return name;
  }
  size_t end = body_.find(':', pos_);
  if (end == std::string_view::npos) Fail("Unexpected end of data", body_.size() + 1);
  std::string name(body_.substr(pos_, end - pos_));
  pos_ = end + 1;
  return name;
}

size_t ValueReader::ReadCount(size_t min_bytes_each) {
  // Taken before the text is consumed, so an error points at the count and not behind it.
  size_t at = pos_ + 1;
  std::string_view text = ReadShortText();
  auto n = ParseInteger(text);
  if (!n || *n < 0) Fail("Invalid count '" + std::string(text) + "'", at);
  // Every element needs at least a few bytes, so a count the rest of the body cannot hold is a
  // lie; refusing it here keeps a hostile count from reserving memory.
  if (static_cast<uint64_t>(*n) > (body_.size() - pos_) / min_bytes_each) {
    Fail("Count " + std::to_string(*n) + " larger than the data", at);
  }
  return static_cast<size_t>(*n);
}

// One value: its type code, then what that type holds. Depth and the number of values are
// counted before anything is read, so that neither can grow past its limit.
Value ValueReader::ReadAt(size_t depth) {
  // The outermost value has depth 0, so max_depth levels may lie below it. This bounds the
  // recursion and with it the stack use.
  if (depth > limits_.max_depth) Fail("Values nested too deeply", pos_ + 1);
  CountValue();
  size_t start = pos_;
  std::string_view code = ReadTypeCode();
  if (code == "RE") return ReadRecord(depth);
  if (code == "AR") return ReadArray(depth);
  if (code == "FC") return ReadFunctionCall(depth);
  if (code == "DS") return ReadDataSet(depth);
  // An empty result means the code is unknown, not that the content is bad; bad content has
  // already thrown.
  if (std::optional<Value> scalar = ReadScalar(code)) return std::move(*scalar);
  throw ParseError("Unknown object type specifier at " + std::to_string(start + 1) + ": " +
                   std::string(code));
}

std::optional<Value> ValueReader::ReadScalar(std::string_view code) {
  constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
  constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
  if (code == "BS") return Value::ByteStream(std::string(ReadLongText()));
  if (code == "BA") return Value::ByteArray(std::string(ReadLongText()));
  if (code.size() != 1) return std::nullopt;
  switch (code[0]) {
    case 'X':
      // The content of a null is ignored, but it must still be consumed up to its ';' or the next
      // value would start in the wrong place.
      ReadShortText();
      return Value();
    case 'I':
      return Value::Integer(static_cast<int32_t>(
          ReadInteger(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    case 'L':
      return Value::LargeInt(ReadInteger(kI64Min, kI64Max));
    case 'K':
      return Value::Cardinal(
          static_cast<uint32_t>(ReadInteger(0, std::numeric_limits<uint32_t>::max())));
    case 'O':
      return Value::ObjectId(ReadInteger(kI64Min, kI64Max));
    case 'B':
      return Value::Boolean(ParseBoolean(ReadShortText()));
    case 'F':
      return Value::Float(ReadParsed(ParseFloat, "float"));
    case 'C':
      return Value::Currency(ReadParsed(ParseCurrency, "currency"));
    case 'D':
      return Value::DateTime(ReadParsed(ParseDateTime, "date-time"));
    case 'S':
      // Text bytes are copied out of the body without conversion or an encoding check;
      // Value::AsText converts them when asked.
      return Value::String8(std::string(ReadLongText()));
    case 'T':
      return Value::Text(std::string(ReadLongText()));
    case 'W':
      return Value::WideString(std::string(ReadLongText()));
    case 'V':
      return Value::VariableName(std::string(ReadLongText()));
    case 'E':
      return Value::Exception(std::string(ReadLongText()));
    default:
      return std::nullopt;
  }
}

int64_t ValueReader::ReadInteger(int64_t min, int64_t max) {
  size_t at = pos_ + 1;
  std::string_view text = ReadShortText();
  auto v = ParseInteger(text);
  if (!v || *v < min || *v > max) Fail("Invalid integer '" + std::string(text) + "'", at);
  return *v;
}

template <typename T>
T ValueReader::ReadParsed(std::optional<T> (*parse)(std::string_view), const char* what) {
  // T follows from the parser passed in, so floats, currency and dates share this path and differ
  // only in the word used in the message.
  size_t at = pos_ + 1;
  std::string_view text = ReadShortText();
  std::optional<T> v = parse(text);
  if (!v) Fail(std::string("Invalid ") + what + " '" + std::string(text) + "'", at);
  return *v;
}

Value ValueReader::ReadRecord(size_t depth) {
  size_t count = ReadCount(4);  // "n:X=;"
  Record record;
  for (size_t i = 0; i < count; ++i) {
    // The name is read in a statement of its own because the order in which function arguments are
    // evaluated is not fixed, and both reads move the cursor. Names that differ only in case
    // replace each other in Set, so the record may end up with fewer fields than the count.
    std::string name = ReadName();
    record.Set(std::move(name), ReadAt(depth + 1));
  }
  return Value::FromRecord(std::move(record));
}

Value ValueReader::ReadArray(size_t depth) {
  size_t count = ReadCount(3);  // "X=;"
  std::vector<Value> items;
  // ReadCount has already limited the count to a third of the remaining bytes, which bounds this
  // reservation.
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) items.push_back(ReadAt(depth + 1));
  return Value::FromArray(std::move(items));
}

// A name, then its parameters, which must be a record.
Value ValueReader::ReadFunctionCall(size_t depth) {
  std::string name(ReadShortText());
  size_t at = pos_;
  // Checking the code first lets the error name the function, and guarantees that ReadAt returns a
  // record, so AsRecord below cannot throw.
  if (body_.substr(pos_, 3) != "RE=") Fail("Expected the parameters of '" + name + "'", at + 1);
  Value params = ReadAt(depth + 1);
  return Value::FunctionCall(std::move(name), std::move(params.AsRecord()));
}

// The field definitions, then "ROWS=" and the rows, each an array or null.
Value ValueReader::ReadDataSet(size_t depth) {
  DataSet data_set;
  size_t fields = ReadCount(4);  // "n:S;"
  for (size_t i = 0; i < fields; ++i) {
    // Definitions do not pass through ReadAt, so they are counted here to fall under the same
    // limit as values.
    CountValue();
    data_set.AddField(ReadFieldDef());
  }
  size_t rows_at = pos_;
  if (ReadTypeCode() != "ROWS") Fail("Expected ROWS", rows_at + 1);
  // The smallest row is a null, "X=;", hence 3 bytes.
  size_t rows = ReadCount(3);
  data_set.ReserveRows(rows);
  for (size_t r = 0; r < rows; ++r) data_set.AddRow(ReadRow(depth));
  return Value::FromDataSet(std::move(data_set));
}

// "name:type,size,required;"
FieldDef ValueReader::ReadFieldDef() {
  FieldDef field;
  field.name = ReadName();
  size_t at = pos_ + 1;
  std::string_view def = ReadShortText();
  size_t c1 = def.find(',');
  // Passes a missing first comma on as npos; npos + 1 would wrap to 0 and start the search over.
  // In a definition starting "S,20," the commas are at 1 and 4, so the size text is the two
  // characters between them.
  size_t c2 = c1 == std::string_view::npos ? c1 : def.find(',', c1 + 1);
  if (c2 == std::string_view::npos) Fail("Invalid field definition", at);
  field.type_code = std::string(def.substr(0, c1));
  auto size = ParseInteger(def.substr(c1 + 1, c2 - c1 - 1));
  if (!size) Fail("Invalid field size", at);
  field.size = *size;
  // Takes everything after the second comma, so an additional comma becomes part of the text to
  // parse.
  field.required = ParseBoolean(def.substr(c2 + 1));
  return field;
}

std::vector<Value> ValueReader::ReadRow(size_t depth) {
  size_t row_at = pos_;
  // The row itself is one level below the data set and its cells are two levels below, and both
  // count towards the limits.
  Value row = ReadAt(depth + 1);
  // A null row becomes an empty one, whose cells all read as null.
  if (row.IsNull()) return {};
  if (row.type() != ValueType::kArray) Fail("Expected a row", row_at + 1);
  // Takes the cells out of the local value instead of copying each of them. Their number is not
  // compared with the field count here.
  return std::move(row.AsArray());
}

}  // namespace halvex::platform::remote_call
