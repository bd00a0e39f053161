/*
 * Turns database columns and parameters into formatted XML text, driven by tables of FieldDef. A
 * FieldTable is first bound to a document, which gives it the element names, and then writes one
 * cursor row at a time: CursorColumns finds the fields, ReadFieldValue makes typed values of them,
 * and FormatValue renders each into a shared buffer. Field lookups are kept from row to row, so
 * the columns must be reset before a table is used with another cursor.
 */
#include "export_service/sections/field_table.h"

#include <charconv>

#include "platform/database/db_error.h"

namespace halvex {

using platform::db::DataType;

// A NULL keeps the kind of its column, so formatting can still tell a missing number from a
// missing text. The result may rest on scratch, which must therefore stay alive and unchanged
// while the value is in use.
FieldValue ReadFieldValue(const platform::db::Field& field, std::string& scratch) {
  const DataType type = field.Type();
  if (field.IsNull()) {
    switch (type) {
      case DataType::kInteger:
        return FieldValue::Null(FieldKind::kInteger);
      case DataType::kFloat:
        return FieldValue::Null(FieldKind::kFloat);
      case DataType::kDateTime:
        return FieldValue::Null(FieldKind::kDateTime);
      default:
        return FieldValue::Null(FieldKind::kText);
    }
  }
  switch (type) {
    case DataType::kInteger:
      return FieldValue::Integer(field.AsInteger());
    case DataType::kFloat: {
      // A numeric column comes with its exact digits, which the amounts are rounded from.
      const std::string_view decimal = field.DecimalText();
      // Without exact digits the binary value has to do. With them both forms are kept: "12.50" is
      // passed on as text together with the number 12.5.
      if (decimal.empty()) return FieldValue::Float(field.AsFloat());
      scratch.assign(decimal);
      double number = 0;
      // from_chars expects a point as the decimal sign whatever the locale is, and number stays 0
      // if nothing can be parsed.
      std::from_chars(scratch.data(), scratch.data() + scratch.size(), number);
      return FieldValue::Decimal(scratch, number);
    }
    case DataType::kDateTime:
      return FieldValue::At(field.AsDateTime());
    default:
      scratch.clear();
      field.AppendString(scratch, ',');
      return FieldValue::Text(scratch);
  }
}

// Unlike a column, a NULL parameter is always given the text kind, and a float carries no exact
// digits here.
FieldValue ReadParamValue(const platform::db::Value& value, std::string& scratch) {
  if (value.IsNull()) return FieldValue::Null(FieldKind::kText);
  switch (value.type()) {
    case DataType::kInteger:
      return FieldValue::Integer(value.AsInteger());
    case DataType::kFloat:
      return FieldValue::Float(value.AsFloat());
    case DataType::kDateTime:
      return FieldValue::At(value.AsDateTime());
    default:
      scratch = value.AsString(',');
      return FieldValue::Text(scratch);
  }
}

// The returned view points into out or into the value's own text, so it must be used before either
// changes. A NULL under kVar or kStr gives an empty view and leaves out untouched.
std::string_view FormatValue(ValueFormat format, const FieldValue& value, std::string& out) {
  switch (format) {
    case ValueFormat::kInt:
      out = FormatInt(value);
      break;
    case ValueFormat::kNum:
      out = FormatNum(value);
      break;
    case ValueFormat::kAmount:
      out = FormatAmount(value);
      break;
    case ValueFormat::kDt:
      out = FormatDt(value);
      break;
    case ValueFormat::kDtOrEmpty:
      out = FormatDtOrEmpty(value);
      break;
    case ValueFormat::kDate:
      out = FormatDate(value);
      break;
    case ValueFormat::kVar:
    case ValueFormat::kStr:
      // Text goes as it is, without a copy.
      if (value.is_null) return std::string_view();
      if (value.kind == FieldKind::kText) return value.text;
      out = FormatStr(value);
      break;
  }
  return out;
}

// All names are looked up on the first call and the fields are then reused without a look at which
// cursor is passed. The list is filled in a local first, so a missing column leaves fields_ empty
// and the next call tries again.
const platform::db::Field& CursorColumns::Get(const platform::db::StoredProc& cursor, size_t i) {
  if (fields_.empty()) {
    std::vector<const platform::db::Field*> found;
    found.reserve(names_.size());
    // FieldByName raises the layer's error naming the column and the procedure.
    for (const std::string& name : names_) found.push_back(&cursor.FieldByName(name));
    fields_ = std::move(found);
    scratch_.resize(names_.size());
  }
  return *fields_[i];
}

FieldValue CursorColumns::Value(const platform::db::StoredProc& cursor, size_t i) {
  const platform::db::Field& field = Get(cursor, i);
  // Each column has its own scratch string, so reading one column does not overwrite the text of
  // another.
  return ReadFieldValue(field, scratch_[i]);
}

namespace {

std::vector<std::string> ColumnNames(std::span<const FieldDef> defs) {
  std::vector<std::string> names;
  for (const FieldDef& d : defs) names.emplace_back(d.column);
  return names;
}

}  // namespace

// Only the column names are copied; defs_ still refers to the caller's array, which must outlive
// the table.
FieldTable::FieldTable(std::span<const FieldDef> defs) : defs_(defs), columns_(ColumnNames(defs)) {}

// Must run before the first write, because names_ is indexed in step with defs_. Binding again to
// the same document costs nothing, while another document has the names interned anew.
void FieldTable::Bind(XmlDocument& document) {
  if (bound_ == &document) return;
  names_.clear();
  for (const FieldDef& d : defs_) names_.push_back(document.Intern(d.name));
  bound_ = &document;
}

void FieldTable::WriteElements(XmlDocument& document, XmlElement parent,
                               const platform::db::StoredProc& cursor) {
  columns_.Get(cursor, 0);  // every column found before the first element
  for (size_t i = 0; i < defs_.size(); ++i) {
    const FieldValue value = columns_.Value(cursor, i);
    // Only kVar drops the element: a NULL under kStr still gives an empty one.
    if (defs_[i].format == ValueFormat::kVar && value.is_null) continue;
    document.AddTextElement(parent, names_[i], FormatValue(defs_[i].format, value, text_));
  }
}

// No attribute is left out here, not even for kVar: a NULL then gives an attribute with an empty
// value.
void FieldTable::WriteAttributes(XmlDocument& document, XmlElement element,
                                 const platform::db::StoredProc& cursor) {
  // Makes a missing column fail before the first attribute is set.
  columns_.Get(cursor, 0);
  for (size_t i = 0; i < defs_.size(); ++i) {
    const FieldValue value = columns_.Value(cursor, i);
    document.SetAttribute(element, names_[i], FormatValue(defs_[i].format, value, text_));
  }
}

}  // namespace halvex
