// A stored procedure called by its qualified name SCHEMA.PACKAGE.MEMBER (names.h), with
// parameters set by name and an optional cursor output read row by row.
//
// Prepare asks the server for the procedure (a PostgreSQL function) and, when the component
// has no parameters yet, takes its parameters from there: every input, output and input-output
// argument by its name, and for a function that returns a plain value the output "RESULT". A
// component that has parameters keeps them (they may have been copied from another component).
// Execute calls the function with the input parameters set so far (by name, so that an input
// never set takes the function's default, or NULL without one), stores the outputs in the
// output parameters, and opens the cursor of its refcursor output (P_DATASET), at its first row.
//
// The cursor stays open, on its row, across calls of other procedures of the session, until
// Close, a new Execute (which gives the rows again from the first), the end of the transaction
// holding it (see Session) or the end of the session.
//
// Threads: as its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/database/component.h"
#include "platform/database/cursor.h"
#include "platform/database/names.h"
#include "platform/database/session.h"
#include "platform/database/value.h"

namespace halvex::platform::db {

class Session;

enum class ParamDirection { kInput, kOutput, kInputOutput };

class Param {
 public:
  Param(std::string name, ParamDirection direction, DataType type)
      : name_(std::move(name)), direction_(direction), type_(type) {}

  const std::string& Name() const { return name_; }
  ParamDirection Direction() const { return direction_; }
  DataType Type() const { return type_; }

  // Setting a value (NULL with Clear) marks the parameter as given for the next Execute.
  void SetAsInteger(int64_t v) { Set(Value::Integer(v)); }
  void SetAsFloat(double v) { Set(Value::Float(v)); }
  void SetAsString(std::string v) { Set(Value::String(std::move(v))); }
  void SetAsDateTime(DateTime v) { Set(Value::FromDateTime(v)); }
  void Clear() { Set(Value()); }
  void SetValue(Value v) { Set(std::move(v)); }
  bool Assigned() const { return assigned_; }

  const Value& GetValue() const { return value_; }
  bool IsNull() const { return value_.IsNull(); }
  int64_t AsInteger() const { return value_.AsInteger(); }
  double AsFloat() const { return value_.AsFloat(); }
  std::string AsString(char decimal_separator = '.') const {
    return value_.AsString(decimal_separator);
  }
  DateTime AsDateTime() const { return value_.AsDateTime(); }

 private:
  friend class StoredProc;
  void Set(Value v) {
    value_ = std::move(v);
    assigned_ = true;
  }

  std::string name_;
  ParamDirection direction_;
  DataType type_;
  Value value_;
  bool assigned_ = false;
};

class StoredProc : public Component {
 public:
  explicit StoredProc(Session* session, ComponentOwner* owner = nullptr, std::string name = "");
  ~StoredProc() override;

  void SetSession(Session* session);
  Session* GetSession() const { return session_; }

  // Setting another name closes the cursor, unprepares and clears the parameters.
  void SetStoredProcName(std::string name);
  const std::string& StoredProcName() const { return proc_name_; }

  // Throws DbError: kCompile when the schema, package or member does not exist or a name is not
  // a plain identifier; kOther when the session is not connected.
  void Prepare();
  bool Prepared() const { return prepared_; }
  void Unprepare();

  std::vector<Param>& Params() { return params_; }
  const std::vector<Param>& Params() const { return params_; }
  // Replaces the parameters (definitions and values), as when they are copied from elsewhere.
  void AssignParams(const std::vector<Param>& params) { params_ = params; }
  // Case-insensitive. Prepares first when the component has no parameters. Throws DbError
  // (kCompile) when there is no such parameter.
  Param& ParamByName(std::string_view name);
  Param* FindParam(std::string_view name);

  // Prepares when needed, closes an open cursor and calls the procedure (or takes the call
  // made ahead with the same inputs, ExecuteAhead). Throws DbError.
  void Execute();
  // Queues a call with the parameters as they are set now, to be sent ahead of need by the
  // session's SendAhead together with other calls ahead and, as soon as the call has answered,
  // the FETCH of its cursor's first rows; nothing waits for them. A later Execute of this or
  // another component of the same procedure with the same input values takes over that call: its
  // outputs and its cursor, with the rows that have come. A call ahead is made only while the
  // session's transaction held for cursors has only read (SessionLink::CanReadAhead) and only for a
  // procedure with a cursor output, which the system only reads; else, and when it failed, the
  // Execute calls anew, so an error comes when the call is needed, never earlier. A call ahead that
  // no Execute takes ends with that transaction. Prepares when needed; throws DbError like Execute
  // for a name or parameter that is wrong.
  void ExecuteAhead();
  // Shows, as this component's cursor, the first rows of the call ahead that an Execute with the
  // parameters as they are set now would take, when they have come already (nothing is waited
  // for): a look at them before they are needed, for instance to send the calls they lead to
  // ahead as well. True when they are shown; the cursor is then open on them alone (at most the
  // first batch of the call's rows) until Close or the next Execute, and the call stays for
  // that Execute. False, with no cursor open, when there is no such call or its rows have not
  // come. Throws DbError like Execute for a name or parameter that is wrong.
  bool ViewAhead();

  // The cursor output: open (Active) from Execute until Close.
  bool Active() const { return cursor_ != nullptr && !cursor_->Lost(); }
  bool Eof() const { return !Active() || cursor_->Eof(); }
  void Next();
  // Closes the cursor; nothing when none is open. Throws DbError.
  void Close();
  // Case-insensitive. Throws DbError when no cursor is open or it has no such column.
  const Field& FieldByName(std::string_view name) const;
  const Field* FindField(std::string_view name) const;
  int FieldCount() const { return Active() ? cursor_->FieldCount() : 0; }
  // The number of the current row, from 1; 0 without a cursor.
  int64_t RecNo() const { return Active() ? cursor_->RecNo() : 0; }
  // How many rows after the current one have arrived already, and a look at one of them:
  // while a LookAhead lives, the fields read the row `offset` rows after the current one.
  // REQUIRES: 0 <= offset <= RowsAhead(); nothing moves the cursor meanwhile.
  int RowsAhead() const { return Active() ? cursor_->RowsAhead() : 0; }
  class LookAhead {
   public:
    LookAhead(const StoredProc& proc, int offset) : cursor_(proc.cursor_.get()), offset_(offset) {
      if (offset_ != 0) cursor_->Shift(offset_);
    }
    ~LookAhead() {
      if (offset_ != 0) cursor_->Shift(-offset_);
    }
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

   private:
    const Cursor* cursor_;
    int offset_;
  };

 private:
  struct Arg {
    std::string name;  // as the server has it (lower case)
    char mode;         // 'i', 'o', 'b' (input-output), 'v' (variadic), 't' (table column)
    unsigned type;
    bool has_default;
  };

  void RequireSession() const;
  // The steps of Prepare: the server's description of the function (kept per connection), the
  // check that it names one function, its arguments, its outputs (the cursor among them), and
  // the parameters a component without any takes from the arguments.
  std::shared_ptr<pg_result> Describe(const FunctionName& fn);
  void CheckOneFunction(const FunctionName& fn, pg_result* described);
  // Throws kCompile: the schema does not exist, else the function.
  [[noreturn]] void ThrowMissing(const FunctionName& fn);
  void ReadArguments(pg_result* described);
  void FindOutputs();
  void DefaultParams();
  // The call's statement and input values as they are set now.
  std::shared_ptr<internal::AheadCall> BuildCall();

  Session* session_;
  std::string proc_name_;
  bool prepared_ = false;
  std::string function_sql_;  // "schema"."function"
  std::vector<Arg> args_;
  unsigned return_type_ = 0;
  bool returns_value_ = false;  // no output arguments, a plain result: the output "RESULT"
  int cursor_arg_ = -1;         // index in args_ of the refcursor output, or -1
  std::vector<Param> params_;
  std::unique_ptr<Cursor> cursor_;
};

}  // namespace halvex::platform::db
