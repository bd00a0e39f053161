/*
 * Serialises a value tree by appending to one string. The value's type selects a code and a shape:
 * plain scalars go out as code, equals sign, text and semicolon, byte strings carry their length
 * in front, and containers write a count or a name and then recurse into their members. No closing
 * mark follows a container, so the counts written before the members are what delimits it.
 */
#include "platform/remote_call/value_writer.h"

#include "platform/remote_call/scalar_text.h"

namespace halvex::platform::remote_call {
namespace {

void Short(std::string& out, const char* code, const std::string& text) {
  out += code;
  out += '=';
  out += text;
  out += ';';
}

// Five bytes hello under code S give S=5"hello"; while empty bytes give S=; with neither length
// nor quotes. The bytes are copied unescaped and may hold quotes or semicolons, so the byte count
// is what marks their end.
void Long(std::string& out, const char* code, const std::string& bytes) {
  out += code;
  out += '=';
  if (!bytes.empty()) {
    out += std::to_string(bytes.size());
    out += '"';
    out += bytes;
    out += '"';
  }
  out += ';';
}

// A plain name a becomes a: and an empty one becomes ::. A name that itself holds a colon is
// written with its length, so a:b becomes :3"a:b": and the inner colon cannot be taken for the end
// of the name.
void Name(std::string& out, const std::string& name) {
  if (name.empty()) {
    out += "::";
  } else if (name.find(':') != std::string::npos) {
    out += ':';
    out += std::to_string(name.size());
    out += '"';
    out += name;
    out += "\":";
  } else {
    out += name;
    out += ':';
  }
}

// Shared by records and the parameters of a call; one null member named a gives RE=1;a:X=;
void WriteRecordBody(const Record& record, std::string& out) {
  // The count is written even when it is zero ("RE=0;").
  Short(out, "RE", std::to_string(record.size()));
  for (size_t i = 0; i < record.size(); ++i) {
    Name(out, record.name(i));
    WriteValue(record.value(i), out);
  }
}

}  // namespace

void WriteValue(const Value& value, std::string& out) {
  switch (value.type()) {
    case ValueType::kNull:
      Short(out, "X", "");
      break;
    case ValueType::kInteger:
      Short(out, "I", FormatInteger(value.raw_int()));
      break;
    case ValueType::kLargeInt:
      Short(out, "L", FormatInteger(value.raw_int()));
      break;
    case ValueType::kCardinal:
      Short(out, "K", FormatInteger(value.raw_int()));
      break;
    case ValueType::kObjectId:
      Short(out, "O", FormatInteger(value.raw_int()));
      break;
    case ValueType::kBoolean:
      Short(out, "B", value.raw_int() ? "T" : "");
      break;
    case ValueType::kFloat:
      Short(out, "F", FormatFloat(value.raw_float()));
      break;
    case ValueType::kCurrency:
      Short(out, "C", FormatCurrency(value.raw_int()));
      break;
    case ValueType::kDateTime:
      Short(out, "D", FormatDateTime(halvex::DateTime(value.raw_float())));
      break;
    case ValueType::kString:
      Long(out, "S", value.raw_bytes());
      break;
    case ValueType::kText:
      Long(out, "T", value.raw_bytes());
      break;
    case ValueType::kWideString:
      Long(out, "W", value.raw_bytes());
      break;
    case ValueType::kByteStream:
      Long(out, "BS", value.raw_bytes());
      break;
    case ValueType::kByteArray:
      Long(out, "BA", value.raw_bytes());
      break;
    case ValueType::kVariableName:
      Long(out, "V", value.raw_bytes());
      break;
    case ValueType::kException:
      Long(out, "E", value.raw_bytes());
      break;
    case ValueType::kRecord:
      WriteRecordBody(value.AsRecord(), out);
      break;
    case ValueType::kArray: {
      const auto& items = value.AsArray();
      Short(out, "AR", std::to_string(items.size()));
      for (const Value& item : items) WriteValue(item, out);
      break;
    }
    case ValueType::kFunctionCall:
      Short(out, "FC", value.function_name());
      WriteRecordBody(value.params(), out);
      break;
    case ValueType::kDataSet: {
      const DataSet& ds = value.AsDataSet();
      Short(out, "DS", std::to_string(ds.field_count()));
      for (size_t i = 0; i < ds.field_count(); ++i) {
        const FieldDef& f = ds.field(i);
        Name(out, f.name);
        out += f.type_code + "," + std::to_string(f.size) + "," + (f.required ? "T" : "F") + ";";
      }
      Short(out, "ROWS", std::to_string(ds.row_count()));
      for (size_t r = 0; r < ds.row_count(); ++r) {
        const auto& cells = ds.row_cells(r);
        if (cells.empty()) {
          // A row without cells is written as a null, X=; and not as AR=0; yet it still counts in
          // ROWS.
          Short(out, "X", "");
          continue;
        }
        Short(out, "AR", std::to_string(cells.size()));
        for (const Value& cell : cells) WriteValue(cell, out);
      }
      break;
    }
  }
}

std::string WriteValue(const Value& value) {
  std::string out;
  WriteValue(value, out);
  return out;
}

}  // namespace halvex::platform::remote_call
