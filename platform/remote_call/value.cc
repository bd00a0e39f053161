/*
 * Stores every kind of value in one tagged object and converts it on request. type_ decides which
 * storage counts: int_, float_, bytes_ or the heap-held compound_, and the factories set the tag
 * and its storage together so that the accessors can rely on the pair. Conversions switch on type_
 * and throw ConversionError where no reading exists, with AsInt32 built on AsInt64 and text
 * parsing built on AsText. Records and data sets look names up through NamesEqual, and a data set
 * row passes its cells to the same conversions.
 */
#include "platform/remote_call/value.h"

#include <cmath>
#include <limits>
#include <variant>

#include "platform/base/codepage.h"
#include "platform/base/utf16.h"
#include "platform/remote_call/scalar_text.h"

namespace halvex::platform::remote_call {

// Defined here because Record and DataSet are incomplete where the header declares Value. Holding
// it through a pointer is what lets a Value contain further Values.
struct Value::Compound {
  std::variant<Record, std::vector<Value>, DataSet> content;
};

Value::Value() = default;
// Must stay in this file: destroying the unique_ptr needs the complete Compound type.
Value::~Value() = default;

Value::Value(const Value& other)
    : type_(other.type_), int_(other.int_), float_(other.float_), bytes_(other.bytes_) {
  // Copying the Compound copies its nested Values, which come back through this constructor, so
  // the whole tree is duplicated and the recursion is as deep as the tree.
  if (other.compound_) compound_ = std::make_unique<Compound>(*other.compound_);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is finished before the old content is released. This keeps the target unchanged if
    // copying throws, and makes it possible to assign a value from inside its own tree, such as an
    // element of its own array.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept = default;
// A moved-from record, array, function call or data set keeps its type_ but has no compound_.
// Assign it a new value before using AsRecord, AsArray or a similar accessor, which would
// dereference the empty pointer.
Value& Value::operator=(Value&& other) noexcept = default;

Value Value::Integer(int32_t v) {
  Value r;
  r.type_ = ValueType::kInteger;
  r.int_ = v;
  return r;
}

Value Value::LargeInt(int64_t v) {
  Value r;
  r.type_ = ValueType::kLargeInt;
  r.int_ = v;
  return r;
}

Value Value::Cardinal(uint32_t v) {
  Value r;
  r.type_ = ValueType::kCardinal;
  // Widening from unsigned keeps the number positive, so 4294967295 is stored as such and not as
  // -1.
  r.int_ = v;
  return r;
}

Value Value::ObjectId(int64_t v) {
  Value r;
  r.type_ = ValueType::kObjectId;
  r.int_ = v;
  return r;
}

Value Value::Boolean(bool v) {
  Value r;
  r.type_ = ValueType::kBoolean;
  r.int_ = v ? 1 : 0;
  return r;
}

Value Value::Float(double v) {
  Value r;
  r.type_ = ValueType::kFloat;
  r.float_ = v;
  return r;
}

Value Value::Currency(int64_t ten_thousandths) {
  Value r;
  r.type_ = ValueType::kCurrency;
  r.int_ = ten_thousandths;
  return r;
}

Value Value::DateTime(halvex::DateTime v) {
  Value r;
  r.type_ = ValueType::kDateTime;
  // Stored as a day count in float_, which lets AsFloat and AsInt64 treat a date as a number.
  r.float_ = v.days();
  return r;
}

Value Value::OfBytes(ValueType type, std::string bytes) {
  Value r;
  r.type_ = type;
  r.bytes_ = std::move(bytes);
  return r;
}

Value Value::String8(std::string bytes) { return OfBytes(ValueType::kString, std::move(bytes)); }
Value Value::Text(std::string utf8) { return OfBytes(ValueType::kText, std::move(utf8)); }
Value Value::WideString(std::string utf16le) {
  return OfBytes(ValueType::kWideString, std::move(utf16le));
}
Value Value::ByteStream(std::string bytes) {
  return OfBytes(ValueType::kByteStream, std::move(bytes));
}
Value Value::ByteArray(std::string bytes) {
  return OfBytes(ValueType::kByteArray, std::move(bytes));
}
Value Value::VariableName(std::string utf8) {
  return OfBytes(ValueType::kVariableName, std::move(utf8));
}
Value Value::Exception(std::string utf8) { return OfBytes(ValueType::kException, std::move(utf8)); }

Value Value::String8FromUtf8(std::string_view utf8) { return String8(Utf8ToCp1251(utf8)); }
Value Value::WideFromUtf8(std::string_view utf8) { return WideString(Utf8ToUtf16Le(utf8)); }

Value Value::FromRecord(Record record) {
  Value r;
  r.type_ = ValueType::kRecord;
  r.compound_ = std::make_unique<Compound>(Compound{std::move(record)});
  return r;
}

Value Value::FromArray(std::vector<Value> items) {
  Value r;
  r.type_ = ValueType::kArray;
  r.compound_ = std::make_unique<Compound>(Compound{std::move(items)});
  return r;
}

// Built as a record and then retagged, so the parameters share the record storage and AsRecord
// works on a call too. The name goes into bytes_.
Value Value::FunctionCall(std::string name, Record params) {
  Value r = FromRecord(std::move(params));
  r.type_ = ValueType::kFunctionCall;
  r.bytes_ = std::move(name);
  return r;
}

Value Value::FromDataSet(DataSet data_set) {
  Value r;
  r.type_ = ValueType::kDataSet;
  r.compound_ = std::make_unique<Compound>(Compound{std::move(data_set)});
  return r;
}

Value Value::IntegerArray(const std::vector<int32_t>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (int32_t v : items) values.push_back(Integer(v));
  return FromArray(std::move(values));
}

bool Value::IsString() const {
  return type_ == ValueType::kString || type_ == ValueType::kText ||
         type_ == ValueType::kWideString;
}

const char* Value::TypeName(ValueType type) {
  // There is no default case, so a compiler can warn when a new ValueType has no name here. The
  // "?" below is reached only by a number outside the enumeration.
  switch (type) {
    case ValueType::kNull:
      return "null";
    case ValueType::kInteger:
      return "Integer";
    case ValueType::kLargeInt:
      return "LargeInt";
    case ValueType::kCardinal:
      return "Cardinal";
    case ValueType::kObjectId:
      return "ObjectId";
    case ValueType::kBoolean:
      return "Boolean";
    case ValueType::kFloat:
      return "Float";
    case ValueType::kCurrency:
      return "Currency";
    case ValueType::kDateTime:
      return "DateTime";
    case ValueType::kString:
      return "String";
    case ValueType::kText:
      return "Text";
    case ValueType::kWideString:
      return "WideString";
    case ValueType::kByteStream:
      return "ByteStream";
    case ValueType::kByteArray:
      return "ByteArray";
    case ValueType::kVariableName:
      return "VariableName";
    case ValueType::kException:
      return "Exception";
    case ValueType::kRecord:
      return "Record";
    case ValueType::kArray:
      return "Array";
    case ValueType::kFunctionCall:
      return "FunctionCall";
    case ValueType::kDataSet:
      return "DataSet";
  }
  return "?";
}

namespace {

// Marked noreturn so that the switches ending in this call need no return value after it.
[[noreturn]] void CannotConvert(ValueType from, const char* to) {
  throw ConversionError(std::string("Can not convert ") + Value::TypeName(from) + " to " + to +
                        ".");
}

}  // namespace

int64_t Value::AsInt64() const {
  switch (type_) {
    case ValueType::kNull:
      return 0;
    case ValueType::kInteger:
    case ValueType::kLargeInt:
    case ValueType::kCardinal:
    case ValueType::kObjectId:
    case ValueType::kBoolean:
      return int_;
    case ValueType::kCurrency:
      // Rounds to whole units with halves away from zero: 125000 is 12.5 and gives 13, while
      // -125000 gives -13.
      return static_cast<int64_t>(std::llround(int_ / 10000.0));
    case ValueType::kFloat:
      // llround has no defined result outside the 64-bit range. The bound sits a little below
      // 2^63, about 9.223e18, and isfinite turns away NaN, which would pass the magnitude test.
      if (!std::isfinite(float_) || std::fabs(float_) >= 9.2e18) CannotConvert(type_, "Integer");
      return static_cast<int64_t>(std::llround(float_));
    case ValueType::kDateTime:
      if (!std::isfinite(float_) || std::fabs(float_) >= 9.2e18) CannotConvert(type_, "Integer");
      // A date drops its time of day instead of rounding, so 1.75 gives day 1 where a float of
      // 1.75 gives 2.
      return static_cast<int64_t>(std::trunc(float_));
    case ValueType::kString:
    case ValueType::kText:
    case ValueType::kWideString: {
      // AsText first brings the three encodings to UTF-8, so a single parser serves them all and
      // the error message shows readable text.
      std::string text = AsText();
      auto v = ParseInteger(text);
      if (!v) throw ConversionError("'" + text + "' is not a valid integer value.");
      return *v;
    }
    default:
      CannotConvert(type_, "Integer");
  }
}

int32_t Value::AsInt32() const {
  // Every kind goes through the 64-bit conversion first, so rounding and parsing are the same for
  // both widths. The range is checked before the cast, which would otherwise alter a large number
  // silently.
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw ConversionError(std::to_string(v) + " is out of the range of an integer.");
  }
  return static_cast<int32_t>(v);
}

double Value::AsFloat() const {
  switch (type_) {
    case ValueType::kNull:
      return 0;
    case ValueType::kFloat:
    case ValueType::kDateTime:
      return float_;
    case ValueType::kCurrency:
      // The divisor is floating point on purpose: 125000 gives 12.5, where an integer division
      // would lose the fraction.
      return int_ / 10000.0;
    case ValueType::kInteger:
    case ValueType::kLargeInt:
    case ValueType::kCardinal:
    case ValueType::kObjectId:
    case ValueType::kBoolean:
      return static_cast<double>(int_);
    case ValueType::kString:
    case ValueType::kText:
    case ValueType::kWideString: {
      std::string text = AsText();
      auto v = ParseFloat(text);
      if (!v) throw ConversionError("'" + text + "' is not a valid floating point value.");
      return *v;
    }
    default:
      CannotConvert(type_, "Float");
  }
}

halvex::DateTime Value::AsDateTime() const {
  // Text is parsed as a date, never as a number of days. Other kinds go through AsFloat, so the
  // integer 2 means day 2, null means day 0, and a record throws with "Float" as the target in its
  // message.
  if (IsString()) {
    std::string text = AsText();
    auto v = ParseDateTime(text);
    if (!v) throw ConversionError("'" + text + "' is not a valid date and time.");
    return *v;
  }
  return halvex::DateTime(AsFloat());
}

std::string Value::AsText() const {
  switch (type_) {
    case ValueType::kNull:
      return std::string();
    case ValueType::kString:
      return Cp1251ToUtf8(bytes_);
    case ValueType::kWideString:
      // Malformed UTF-16 is replaced instead of reported, so reading a damaged wide string does
      // not fail here.
      return Utf16LeToUtf8(bytes_, BadUtf16::kReplace);
    case ValueType::kText:
    case ValueType::kVariableName:
    case ValueType::kException:
      return bytes_;
    case ValueType::kInteger:
    case ValueType::kLargeInt:
    case ValueType::kCardinal:
    case ValueType::kObjectId:
      return std::to_string(int_);
    case ValueType::kBoolean:
      return int_ ? "True" : "False";
    case ValueType::kFloat:
      // The comparison also matches negative zero, which therefore reads as "0" without a sign.
      return float_ == 0 ? "0" : FormatFloat(float_);
    case ValueType::kCurrency:
      return int_ == 0 ? "0" : FormatCurrency(int_);
    case ValueType::kDateTime:
      return FormatDateTime(halvex::DateTime(float_));
    // Byte streams, byte arrays and the compound kinds end here, since they have no text form.
    default:
      CannotConvert(type_, "String");
  }
}

const Record& Value::AsRecord() const {
  // A function call passes as well because its parameters are held as a Record. Once the type
  // matches, std::get finds the right alternative, as the factories set both together.
  if (type_ != ValueType::kRecord && type_ != ValueType::kFunctionCall) {
    CannotConvert(type_, "Record");
  }
  return std::get<Record>(compound_->content);
}

Record& Value::AsRecord() {
  // Reuses the type check of the const overload. Casting const away is valid because this overload
  // runs only on a non-const Value.
  return const_cast<Record&>(static_cast<const Value*>(this)->AsRecord());
}

const std::vector<Value>& Value::AsArray() const {
  if (type_ != ValueType::kArray) CannotConvert(type_, "Array");
  return std::get<std::vector<Value>>(compound_->content);
}

std::vector<Value>& Value::AsArray() {
  return const_cast<std::vector<Value>&>(static_cast<const Value*>(this)->AsArray());
}

const DataSet& Value::AsDataSet() const {
  if (type_ != ValueType::kDataSet) CannotConvert(type_, "DataSet");
  return std::get<DataSet>(compound_->content);
}

DataSet& Value::AsDataSet() {
  return const_cast<DataSet&>(static_cast<const Value*>(this)->AsDataSet());
}

const std::string& Value::function_name() const {
  if (type_ != ValueType::kFunctionCall) CannotConvert(type_, "FunctionCall");
  return bytes_;
}

const Record& Value::params() const {
  // Stricter than AsRecord: a plain record is refused here.
  if (type_ != ValueType::kFunctionCall) CannotConvert(type_, "FunctionCall");
  return std::get<Record>(compound_->content);
}

namespace {

// "#code:" at the start of an error text: '#', then only '+', '-' and digits, then ':'.
size_t ErrorCodeEnd(const std::string& text) {
  // The shortest prefix is "#1:", three bytes. The result is the index of the colon, and 0 can
  // mean "no prefix" because index 0 would have to hold the '#'.
  if (text.size() < 3 || text[0] != '#') return 0;
  size_t i = 1;
  while (i < text.size() &&
         (text[i] == '+' || text[i] == '-' || (text[i] >= '0' && text[i] <= '9')))
    ++i;
  // Refuses a prefix with nothing between '#' and ':', and one whose colon never comes.
  if (i == 1 || i >= text.size() || text[i] != ':') return 0;
  return i;
}

}  // namespace

int Value::ErrorCode() const {
  size_t end = ErrorCodeEnd(bytes_);
  if (type_ != ValueType::kException || end == 0) return 0;
  // For "#-12:Denied" the colon is at index 4, so the three bytes from index 1, "-12", are parsed.
  // The scan accepts signs in any place, so a sequence that is no number, or one too large for
  // int, gives 0, the same as having no prefix.
  auto v = ParseInteger(std::string_view(bytes_).substr(1, end - 1));
  return v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max()
             ? static_cast<int>(*v)
             : 0;
}

std::string Value::ErrorMessage() const {
  // The type is not checked, so this works on the stored bytes of any value. The prefix is cut by
  // its shape alone: "#99999999999:Denied" has ErrorCode 0 but still yields "Denied".
  size_t end = ErrorCodeEnd(bytes_);
  return end == 0 ? bytes_ : bytes_.substr(end + 1);
}

bool operator==(const Value& a, const Value& b) {
  // The type is part of equality, so Integer(1) and LargeInt(1) differ, and a NaN float is not
  // equal even to its own copy.
  if (a.type_ != b.type_ || a.int_ != b.int_ || a.float_ != b.float_ || a.bytes_ != b.bytes_) {
    return false;
  }
  // When either side has no compound_, the two are equal only if both lack it; this also guards
  // the dereference below.
  if (!a.compound_ || !b.compound_) return !a.compound_ && !b.compound_;
  return a.compound_->content == b.compound_->content;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, 'a' (97) becoming 'A' (65). Bytes of other letters must match
    // exactly, whatever the locale.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const Value* Record::Find(std::string_view name) const {
  // A linear search. The returned pointer refers into items_, so a later Set that appends a field
  // may invalidate it.
  for (const auto& [n, v] : items_) {
    if (NamesEqual(n, name)) return &v;
  }
  return nullptr;
}

const Value& Record::Get(std::string_view name) const {
  const Value* v = Find(name);
  if (!v) throw ConversionError("Field '" + std::string(name) + "' not found.");
  return *v;
}

void Record::Set(std::string name, Value value) {
  for (auto& [n, v] : items_) {
    if (NamesEqual(n, name)) {
      // Keeps the position and spelling of the existing field: setting "ID" to 1 and then "id" to
      // 2 leaves one field, "ID", holding 2. This keeps names unique within a record.
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::move(name), std::move(value));
}

int DataSet::FieldIndex(std::string_view name) const {
  // Adding fields does not check for duplicates, so the first match wins and a later field of the
  // same name is reachable only by index.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (NamesEqual(fields_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

DataSetRow DataSet::row(size_t i) const { return DataSetRow(*this, i); }

const Value* DataSetRow::Cell(std::string_view field) const {
  int index = data_set_->FieldIndex(field);
  if (index < 0) return nullptr;
  const std::vector<Value>& cells = data_set_->row_cells(index_);
  // Rows may be shorter than the field list, so the index must be checked against this row and not
  // against field_count().
  if (static_cast<size_t>(index) >= cells.size()) return nullptr;
  const Value& v = cells[static_cast<size_t>(index)];
  // A stored null is reported like an unknown field or a missing cell. Callers cannot tell the
  // three apart.
  return v.IsNull() ? nullptr : &v;
}

namespace {

template <typename F>
auto ReadCell(const DataSetRow& row, std::string_view field, F read) {
  const Value* cell = row.Cell(field);
  try {
    // An absent cell is replaced by a temporary null Value, which the conversions read as 0 or "".
    // The temporary dies with this statement, so read must return an independent result, not a
    // pointer or view into the cell.
    return read(cell ? *cell : Value());
  } catch (const ConversionError& e) {
    // Adds the field name to the conversion message, as in "Field 'Count': 3000000000 is out of
    // the range of an integer." Other exceptions pass through unchanged.
    throw ConversionError("Field '" + std::string(field) + "': " + e.what());
  }
}

}  // namespace

int32_t DataSetRow::Integer(std::string_view field) const {
  return ReadCell(*this, field, [](const Value& v) { return v.AsInt32(); });
}

int64_t DataSetRow::LargeInt(std::string_view field) const {
  return ReadCell(*this, field, [](const Value& v) { return v.AsInt64(); });
}

std::string DataSetRow::Text(std::string_view field) const {
  return ReadCell(*this, field, [](const Value& v) { return v.AsText(); });
}

}  // namespace halvex::platform::remote_call
