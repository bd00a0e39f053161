// A query component: SQL text that may refer to macros (&Name), opened as a cursor read row by
// row, or executed as a statement without rows.
//
// A macro stands for a name inside the text, such as the schema in "SELECT ... FROM
// &Shema.table". Its value must be a plain identifier (names.h) and goes into the SQL as that
// identifier in lower case, quoted; an empty value leaves the macro out. Macros are found in the
// text outside quoted literals and identifiers.
//
// Threads: as its session.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database/component.h"
#include "platform/database/cursor.h"

namespace halvex::platform::db {

class Session;

class Macro {
 public:
  explicit Macro(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  const std::string& GetValue() const { return value_; }
  // Throws DbError (kCompile) when value is neither empty nor a plain identifier.
  void SetValue(std::string value);

 private:
  std::string name_;
  std::string value_;
};

class Query : public Component {
 public:
  explicit Query(Session* session, ComponentOwner* owner = nullptr, std::string name = "");
  ~Query() override;

  void SetSession(Session* session);
  // Closes the query and finds the macros of the text; macros of the same name keep their
  // values.
  void SetSQL(std::string sql);
  const std::string& SQL() const { return sql_; }

  const std::vector<Macro>& Macros() const { return macros_; }
  // Case-insensitive. Throws DbError (kOther) when the text has no such macro.
  Macro& MacroByName(std::string_view name);

  // Opens the rows of the query at the first. Throws DbError.
  void Open();
  // Runs the text as a statement that gives no rows. Throws DbError.
  void ExecSQL();

  bool Active() const { return cursor_ != nullptr && !cursor_->Lost(); }
  bool Eof() const { return !Active() || cursor_->Eof(); }
  void Next();
  void Close();
  const Field& FieldByName(std::string_view name) const;

 private:
  std::string ExpandedSql() const;

  Session* session_;
  std::string sql_;
  std::vector<Macro> macros_;
  std::unique_ptr<Cursor> cursor_;
};

}  // namespace halvex::platform::db
