// The values that remote calls carry: scalars, texts, byte strings, records, arrays, function
// calls and data sets, as the peer's serialisation knows them.
//
// A Value is a value type: copying copies the whole tree. Texts are kept as the bytes the wire
// carried (8-bit strings as windows-1251 bytes, texts as UTF-8, wide strings as UTF-16LE);
// `AsText` gives every one of them as UTF-8 for the program.
// Not thread-safe; a const Value may be read from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date_time.h"

namespace halvex::platform::remote_call {

enum class ValueType : uint8_t {
  kNull,          // X
  kInteger,       // I, signed 32 bit
  kLargeInt,      // L, signed 64 bit
  kCardinal,      // K, unsigned 32 bit
  kObjectId,      // O, 64 bit
  kBoolean,       // B
  kFloat,         // F
  kCurrency,      // C, fixed point with 4 decimals
  kDateTime,      // D
  kString,        // S, 8-bit bytes (windows-1251)
  kText,          // T, UTF-8
  kWideString,    // W, UTF-16LE
  kByteStream,    // BS
  kByteArray,     // BA
  kVariableName,  // V
  kException,     // E, an error value
  kRecord,        // RE
  kArray,         // AR
  kFunctionCall,  // FC
  kDataSet,       // DS
};

// A value that cannot be converted to what the caller asked for, or a missing field.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Record;
class DataSet;

class Value {
 public:
  Value();  // null
  ~Value();
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;

  static Value Null() { return Value(); }
  static Value Integer(int32_t v);
  static Value LargeInt(int64_t v);
  static Value Cardinal(uint32_t v);
  static Value ObjectId(int64_t v);
  static Value Boolean(bool v);
  static Value Float(double v);
  // `ten_thousandths` is the amount times 10000 (12.5 is 125000).
  static Value Currency(int64_t ten_thousandths);
  static Value DateTime(halvex::DateTime v);
  // Raw 8-bit bytes; `FromUtf8` converts UTF-8 to windows-1251 first.
  static Value String8(std::string bytes);
  static Value String8FromUtf8(std::string_view utf8);
  static Value Text(std::string utf8);
  // Raw UTF-16LE bytes; `WideFromUtf8` converts UTF-8 text.
  static Value WideString(std::string utf16le);
  static Value WideFromUtf8(std::string_view utf8);
  static Value ByteStream(std::string bytes);
  static Value ByteArray(std::string bytes);
  static Value VariableName(std::string utf8);
  // An error value; `utf8` may start with "#code:" (see `ErrorCode`).
  static Value Exception(std::string utf8);
  static Value FromRecord(Record record);
  static Value FromArray(std::vector<Value> items);
  static Value FunctionCall(std::string name, Record params);
  static Value FromDataSet(DataSet data_set);
  // An array of integers, the usual result of a call.
  static Value IntegerArray(const std::vector<int32_t>& items);

  ValueType type() const { return type_; }
  bool IsNull() const { return type_ == ValueType::kNull; }
  bool IsString() const;  // S, T or W

  // Conversions, as the peer's framework does them. Null reads as 0 / false / "".
  // THROWS ConversionError for a value that has no such reading (a text that is no number,
  // a record read as a number...).
  int64_t AsInt64() const;
  int32_t AsInt32() const;  // also THROWS when out of range
  double AsFloat() const;
  halvex::DateTime AsDateTime() const;
  std::string AsText() const;  // UTF-8

  // The stored number: integers and object ids, currency in ten-thousandths, booleans 0/1.
  int64_t raw_int() const { return int_; }
  double raw_float() const { return float_; }
  // The stored bytes of S, T, W, BS, BA, V and E values, and the name of a function call.
  const std::string& raw_bytes() const { return bytes_; }

  // REQUIRES (else THROWS ConversionError): the value is of the matching kind.
  const Record& AsRecord() const;
  Record& AsRecord();
  const std::vector<Value>& AsArray() const;
  std::vector<Value>& AsArray();
  const DataSet& AsDataSet() const;
  DataSet& AsDataSet();
  const std::string& function_name() const;  // kFunctionCall
  const Record& params() const;              // kFunctionCall

  // For kException: the "#code:" prefix as a number (0 when none) and the text after it.
  int ErrorCode() const;
  std::string ErrorMessage() const;

  // Deep comparison of type and content (floats compared exactly).
  friend bool operator==(const Value& a, const Value& b);

  // The peer framework's class name of this kind of value, used in conversion messages.
  static const char* TypeName(ValueType type);

 private:
  struct Compound;
  static Value OfBytes(ValueType type, std::string bytes);

  ValueType type_ = ValueType::kNull;
  int64_t int_ = 0;
  double float_ = 0;
  std::string bytes_;
  std::unique_ptr<Compound> compound_;
};

// Named values; names compare without regard to ASCII letter case and keep their spelling.
class Record {
 public:
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::string& name(size_t i) const { return items_[i].first; }
  const Value& value(size_t i) const { return items_[i].second; }

  // nullptr when there is no field of that name.
  const Value* Find(std::string_view name) const;
  // THROWS ConversionError when there is no field of that name.
  const Value& Get(std::string_view name) const;
  // Replaces the field of that name, or appends a new one.
  void Set(std::string name, Value value);

  friend bool operator==(const Record& a, const Record& b) { return a.items_ == b.items_; }

 private:
  std::vector<std::pair<std::string, Value>> items_;
};

// Field definition of a data set: its name, the peer's field type code ("I", "S", "W"...),
// the declared size (0 when unknown) and whether it is required.
struct FieldDef {
  std::string name;
  std::string type_code;
  int64_t size = 0;
  bool required = false;
  friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

class DataSetRow;

// A table: field definitions, then rows whose cell i belongs to field i. A row may be shorter
// than the field list (fields never set); a missing cell reads as null.
class DataSet {
 public:
  size_t field_count() const { return fields_.size(); }
  size_t row_count() const { return rows_.size(); }
  const FieldDef& field(size_t i) const { return fields_[i]; }
  // Index of the field of that name (ASCII case-insensitive), or -1.
  int FieldIndex(std::string_view name) const;
  const std::vector<Value>& row_cells(size_t i) const { return rows_[i]; }
  // REQUIRES: i < row_count().
  DataSetRow row(size_t i) const;

  void AddField(FieldDef field) { fields_.push_back(std::move(field)); }
  void AddRow(std::vector<Value> cells) { rows_.push_back(std::move(cells)); }
  void ReserveRows(size_t n) { rows_.reserve(n); }

  friend bool operator==(const DataSet& a, const DataSet& b) {
    return a.fields_ == b.fields_ && a.rows_ == b.rows_;
  }

 private:
  std::vector<FieldDef> fields_;
  std::vector<std::vector<Value>> rows_;
};

// One row of a data set, read by field name. A field that the data set does not have, or a
// cell that is not set, reads as null: 0 for numbers, "" for texts.
// REQUIRES: the data set outlives the row.
class DataSetRow {
 public:
  DataSetRow(const DataSet& data_set, size_t index) : data_set_(&data_set), index_(index) {}

  // The cell, or nullptr when the field or the cell is missing.
  const Value* Cell(std::string_view field) const;
  // THROW ConversionError naming the field when the cell cannot be read as asked.
  int32_t Integer(std::string_view field) const;
  int64_t LargeInt(std::string_view field) const;
  std::string Text(std::string_view field) const;  // UTF-8

 private:
  const DataSet* data_set_;
  size_t index_;
};

// ASCII case-insensitive equality, the rule for field and function names.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace halvex::platform::remote_call
