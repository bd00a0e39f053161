// Field tables of the document sections: the children or attributes of a row element described
// as (name, column, value format), written from the current row of a cursor.
//
// Columns are found by name once per opened cursor (a linear search without regard to letter
// case, too slow to repeat for every value of every row) and all at once, when the first row is
// written: a missing column raises before any element of that row is added. Names are interned
// in the document once.
//
// Not thread-safe; one section uses a table at a time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export_service/sections/value_format.h"
#include "export_service/sections/xml_document.h"
#include "platform/database/stored_proc.h"
#include "platform/database/value.h"

namespace halvex {

// The value format labels of the field tables; kAmount is `num` of a fixed-point amount with
// four decimal places.
enum class ValueFormat { kInt, kNum, kAmount, kDt, kDtOrEmpty, kDate, kVar, kStr };

struct FieldDef {
  const char* name;    // element or attribute
  const char* column;  // cursor column
  ValueFormat format;
};

// A column value in the form the value formats take. Text is kept in `scratch`, which must
// outlive the result.
FieldValue ReadFieldValue(const platform::db::Field& field, std::string& scratch);
FieldValue ReadParamValue(const platform::db::Value& value, std::string& scratch);

// The text of `value` in `format`; may point into `value`'s text or into `out`. Throws
// std::invalid_argument when the value does not fit the format. kVar of NULL gives "" here;
// callers leave such elements out.
std::string_view FormatValue(ValueFormat format, const FieldValue& value, std::string& out);

// The columns of one open cursor, by name.
class CursorColumns {
 public:
  explicit CursorColumns(std::vector<std::string> names) : names_(std::move(names)) {}
  CursorColumns(std::initializer_list<const char*> names) : names_(names.begin(), names.end()) {}

  // Forgets the columns found so far; call whenever the cursor may have been opened anew.
  void Reset() { fields_.clear(); }
  // The i-th named column of the cursor's current result. Throws platform::db::DbError when the
  // cursor is closed or lacks one of the names (all are looked up on the first call).
  const platform::db::Field& Get(const platform::db::StoredProc& cursor, size_t i);
  // Its value (see ReadFieldValue), text kept in a buffer of this object until the next Value
  // of the same column.
  FieldValue Value(const platform::db::StoredProc& cursor, size_t i);

 private:
  std::vector<std::string> names_;
  std::vector<const platform::db::Field*> fields_;
  std::vector<std::string> scratch_;
};

class FieldTable {
 public:
  // REQUIRES: defs outlive the table (the tables are static arrays).
  explicit FieldTable(std::span<const FieldDef> defs);

  // Interns the names in `document` (again only when the document changes).
  void Bind(XmlDocument& document);
  // The cursor may have been opened anew.
  void ResetColumns() { columns_.Reset(); }

  // Appends one child element per field, in table order, its text the formatted value; a kVar
  // field whose column is NULL is left out. REQUIRES: Bind(document).
  void WriteElements(XmlDocument& document, XmlElement parent,
                     const platform::db::StoredProc& cursor);
  // Sets one attribute per field, in table order. REQUIRES: Bind(document).
  void WriteAttributes(XmlDocument& document, XmlElement element,
                       const platform::db::StoredProc& cursor);

  size_t size() const { return defs_.size(); }

 private:
  std::span<const FieldDef> defs_;  // static tables
  CursorColumns columns_;
  std::vector<XmlName> names_;
  const XmlDocument* bound_ = nullptr;
  std::string text_;
};

}  // namespace halvex
