/*
 * Calls a PostgreSQL function and gives back its outputs, with the rows of a refcursor output read
 * through a Cursor. Preparing turns the server's description into args_, returns_value_ and
 * cursor_arg_, which building a call and reading its result both rely on, so the calling methods
 * prepare first when needed. BuildCall makes the statement, its input texts and a key from these
 * and the parameters. ExecuteAhead queues that call; ViewAhead and Execute find it again by the
 * same key, and Execute runs the statement itself when there is none to take.
 */
#include "platform/database/stored_proc.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "platform/base/ascii_case.h"
#include "platform/database/db_error.h"
#include "platform/database/names.h"
#include "platform/database/session.h"
#include "platform/database/value_codec.h"

namespace halvex::platform::db {
namespace {

// One row per argument (one row with NULL arguments for a function without any), in the order
// of the function's arguments.
constexpr const char* kDescribeSql = R"(
SELECT p.oid, p.prokind, p.prorettype, p.pronargdefaults, a.ord, a.type,
       coalesce(p.proargmodes[a.ord], 'i'), coalesce(p.proargnames[a.ord], '')
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
LEFT JOIN LATERAL unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]))
  WITH ORDINALITY AS a(type, ord) ON true
WHERE p.proname = $1
  AND (n.nspname = $2 OR ($2 = '' AND n.nspname = ANY (pg_catalog.current_schemas(true))))
ORDER BY p.oid, a.ord)";

// Mode 'b' counts both here and in IsOutput, so an input-output argument is sent with the call and
// also takes a result column.
bool IsInput(char mode) { return mode == 'i' || mode == 'b' || mode == 'v'; }
bool IsOutput(char mode) { return mode == 'o' || mode == 'b' || mode == 't'; }

}  // namespace

StoredProc::StoredProc(Session* session, ComponentOwner* owner, std::string name)
    : Component(owner, std::move(name)), session_(session) {}

StoredProc::~StoredProc() { cursor_.reset(); }

void StoredProc::SetSession(Session* session) {
  // The cursor goes while session_ is still the one it was opened on. The parameters and their
  // values stay for use with the new session.
  cursor_.reset();
  Unprepare();
  session_ = session;
}

void StoredProc::SetStoredProcName(std::string name) {
  if (name == proc_name_) return;
  cursor_.reset();
  Unprepare();
  params_.clear();
  proc_name_ = std::move(name);
}

// Leaves params_ and the open cursor alone. The description also stays with the connection, so
// preparing the same procedure again there needs no query.
void StoredProc::Unprepare() {
  prepared_ = false;
  args_.clear();
  function_sql_.clear();
  cursor_arg_ = -1;
  returns_value_ = false;
}

void StoredProc::RequireSession() const {
  if (session_ == nullptr) {
    throw DbError(DbErrorKind::kOther, "", "The stored procedure " + Name() + " has no session");
  }
  session_->Link().RequireConnected();
}

void StoredProc::Prepare() {
  RequireSession();
  const FunctionName fn = MapStoredProcName(proc_name_);
  const std::shared_ptr<pg_result> described = Describe(fn);
  // The check comes before Unprepare, so a name that fails it leaves an earlier preparation as it
  // was. Unprepare must come before ReadArguments, which appends to args_, and before FindOutputs,
  // which expects cursor_arg_ to be -1.
  CheckOneFunction(fn, described.get());
  Unprepare();
  ReadArguments(described.get());
  FindOutputs();
  function_sql_ = fn.Sql();
  if (params_.empty()) DefaultParams();
  prepared_ = true;
}

std::shared_ptr<pg_result> StoredProc::Describe(const FunctionName& fn) {
  internal::SessionLink& link = session_->Link();
  // Every component of a procedure describes it alike: once per connection is enough.
  std::shared_ptr<pg_result>& described = link.Described(fn.Sql());
  if (described != nullptr) return described;
  const char* values[2] = {fn.function.c_str(), fn.schema.c_str()};
  const unsigned types[2] = {internal::kOidText, internal::kOidText};
  internal::Statement st;
  st.sql = kDescribeSql;
  st.nparams = 2;
  st.types = types;
  st.values = values;
  st.binary_result = false;
  bool fresh = false;
  st.prepared = link.PreparedName(kDescribeSql, &fresh);
  st.prepare = fresh;
  // The slot is filled only when Run returns, so after a failed query it is still null and the
  // next Prepare asks again.
  described = std::shared_ptr<pg_result>(link.Run(st, internal::Access::kPlainRead).release(),
                                         [](pg_result* r) { PQclear(r); });
  return described;
}

void StoredProc::CheckOneFunction(const FunctionName& fn, pg_result* described) {
  const int rows = PQntuples(described);
  if (rows == 0) {
    // An empty description is not kept, so a function created later is found by a new Prepare on
    // the same connection.
    session_->Link().ForgetDescribed(fn.Sql());
    ThrowMissing(fn);
  }
  const std::string oid = PQgetvalue(described, 0, 0);
  // A function has one row per argument, all with the same oid, so a second oid means a second
  // function: rows with oids 501, 501, 502 are two functions, and the third row throws.
  for (int i = 1; i < rows; ++i) {
    if (oid != PQgetvalue(described, i, 0)) {
      throw DbError(DbErrorKind::kCompile, "",
                    "Function " + fn.Display() +
                        " is overloaded; one function of the name is "
                        "expected (stored procedure " +
                        proc_name_ + ")");
    }
  }
  if (std::string(PQgetvalue(described, 0, 1)) != "f") {
    throw DbError(DbErrorKind::kCompile, "",
                  fn.Display() + " is not a function (stored procedure " + proc_name_ + ")");
  }
}

void StoredProc::ThrowMissing(const FunctionName& fn) {
  // The extra query runs only on this error path, to tell a missing schema from a missing
  // function. Without a schema in the name there is nothing to ask.
  if (!fn.schema.empty()) {
    const char* schema_value[1] = {fn.schema.c_str()};
    const unsigned types[1] = {internal::kOidText};
    internal::Statement check;
    check.sql = "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1";
    check.nparams = 1;
    check.types = types;
    check.values = schema_value;
    check.binary_result = false;
    if (PQntuples(session_->Link().Run(check, internal::Access::kPlainRead).get()) == 0) {
      throw DbError(
          DbErrorKind::kCompile, "",
          "Schema \"" + fn.schema + "\" does not exist (stored procedure " + proc_name_ + ")");
    }
  }
  throw DbError(
      DbErrorKind::kCompile, "",
      "Function " + fn.Display() + " does not exist (stored procedure " + proc_name_ + ")");
}

void StoredProc::ReadArguments(pg_result* described) {
  return_type_ = static_cast<unsigned>(std::strtoul(PQgetvalue(described, 0, 2), nullptr, 10));
  int defaults = std::atoi(PQgetvalue(described, 0, 3));
  // A NULL ord marks the single row of a function without arguments; args_ then stays empty.
  if (!PQgetisnull(described, 0, 4)) {
    for (int i = 0; i < PQntuples(described); ++i) {
      Arg a;
      a.type = static_cast<unsigned>(std::strtoul(PQgetvalue(described, i, 5), nullptr, 10));
      a.mode = PQgetvalue(described, i, 6)[0];
      a.name = PQgetvalue(described, i, 7);
      a.has_default = false;
      args_.push_back(std::move(a));
    }
  }
  // The last pronargdefaults input arguments have defaults.
  for (auto it = args_.rbegin(); it != args_.rend() && defaults > 0; ++it) {
    // Output arguments are passed over without using up a default: for inputs a and b followed by
    // output c with one default, c is skipped, b gets it and a stays required.
    if (IsInput(it->mode)) {
      it->has_default = true;
      --defaults;
    }
  }
}

void StoredProc::FindOutputs() {
  bool has_outputs = false;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!IsOutput(args_[i].mode)) continue;
    has_outputs = true;
    // The first refcursor output is taken until one named p_dataset replaces it, which then stays.
    // With refcursor outputs c1, p_dataset, c3 the index goes from 0 to 1 and c3 changes nothing.
    if (args_[i].type == internal::kOidRefcursor &&
        (cursor_arg_ < 0 || EqualsIgnoreCase(args_[i].name, "p_dataset"))) {
      if (cursor_arg_ < 0 || !EqualsIgnoreCase(args_[cursor_arg_].name, "p_dataset")) {
        cursor_arg_ = static_cast<int>(i);
      }
    }
  }
  returns_value_ = !has_outputs && return_type_ != internal::kOidVoid;
  // -2 keeps a cursor returned as the plain result apart from -1, no cursor, and from an index in
  // args_. Code that indexes args_ with cursor_arg_ must therefore test for >= 0, not for != -1.
  if (!has_outputs && return_type_ == internal::kOidRefcursor) cursor_arg_ = -2;  // the result
}

void StoredProc::DefaultParams() {
  for (const Arg& a : args_) {
    ParamDirection d = a.mode == 'b'      ? ParamDirection::kInputOutput
                       : IsOutput(a.mode) ? ParamDirection::kOutput
                                          : ParamDirection::kInput;
    params_.emplace_back(a.name, d, internal::DataTypeOfOid(a.type));
  }
  if (returns_value_) {
    params_.emplace_back("RESULT", ParamDirection::kOutput, internal::DataTypeOfOid(return_type_));
  }
}

Param* StoredProc::FindParam(std::string_view name) {
  for (Param& p : params_) {
    if (EqualsIgnoreCase(p.Name(), name)) return &p;
  }
  return nullptr;
}

Param& StoredProc::ParamByName(std::string_view name) {
  // A component that already has parameters is not prepared here, so looking one up needs no
  // connection.
  if (params_.empty() && !prepared_) Prepare();
  if (Param* p = FindParam(name)) return *p;
  throw DbError(
      DbErrorKind::kCompile, "",
      "Parameter \"" + std::string(name) + "\" not found in stored procedure " + proc_name_);
}

std::shared_ptr<internal::AheadCall> StoredProc::BuildCall() {
  // Every parameter must be one the function knows.
  for (const Param& p : params_) {
    // Parameters may have been copied from another component, so a name the function lacks is
    // caught before the call is sent. RESULT is accepted only when the function returns a plain
    // value.
    bool known = returns_value_ && EqualsIgnoreCase(p.Name(), "RESULT");
    for (const Arg& a : args_) known = known || EqualsIgnoreCase(a.name, p.Name());
    if (!known) {
      throw DbError(DbErrorKind::kCompile, "",
                    "Stored procedure " + proc_name_ + " has no parameter \"" + p.Name() + "\"");
    }
  }
  // One input without a name makes the whole call positional. No argument can then be left out,
  // not even one with a default.
  bool named = true;
  for (const Arg& a : args_) named = named && (!IsInput(a.mode) || !a.name.empty());

  auto call = std::make_shared<internal::AheadCall>();
  // A procedure whose one output is its cursor is called as a value: the server then evaluates
  // the call in place, where a call in FROM first stores its result row in a table of its own.
  // Both give one row with the cursor's name as its one column.
  int outputs = 0;
  for (const Arg& a : args_) outputs += IsOutput(a.mode) ? 1 : 0;
  call->value_call = outputs == 1 && cursor_arg_ >= 0 && args_[cursor_arg_].mode == 'o';
  call->function = function_sql_;
  call->texts.reserve(args_.size());
  for (const Arg& a : args_) {
    if (!IsInput(a.mode)) continue;
    const Param* p = a.name.empty() ? nullptr : FindParam(a.name);
    const bool given = p != nullptr && p->Assigned();
    // With inputs a, b and c, where b and c have defaults, setting a and c sends just those two.
    // Clear counts as setting, so a cleared b is sent as NULL and its default does not apply.
    if (!given && a.has_default && named) continue;  // the function's default applies
    call->argument_names.push_back(named ? QuoteIdentifier(a.name) : std::string());
    const bool is_null = !given || p->IsNull();
    call->texts.push_back(is_null ? std::string() : internal::ParameterText(p->GetValue()));
    call->nulls.push_back(is_null);
    call->types.push_back(a.type);
  }
  std::string& sql = call->sql;
  sql = call->value_call ? "SELECT " : "SELECT * FROM ";
  internal::AppendCallExpression(*call, 1, sql);
  // The key: the statement and every value (NULL told from empty text).
  call->key = sql;
  // The separator and the leading letter keep different inputs apart: NULL adds N, empty text adds
  // V and the text N adds VN, while the pairs a, bc and ab, c differ in where the separator falls.
  for (size_t i = 0; i < call->texts.size(); ++i) {
    call->key += '\0';
    call->key += call->nulls[i] ? "N" : "V" + call->texts[i];
  }
  // The result column that names the cursor: the plain result, or its output column.
  call->portal_column = 0;
  if (cursor_arg_ >= 0) {
    // Inputs have no result column, so only the outputs before the cursor count: for modes i, o, o
    // with the cursor last, the column is 1.
    for (int i = 0; i < cursor_arg_; ++i) call->portal_column += IsOutput(args_[i].mode) ? 1 : 0;
  }
  return call;
}

void StoredProc::ExecuteAhead() {
  RequireSession();
  if (!prepared_) Prepare();
  if (cursor_arg_ == -1) return;  // only a call that opens a cursor for reading
  session_->Link().QueueAhead(BuildCall());
}

bool StoredProc::ViewAhead() {
  RequireSession();
  if (!prepared_) Prepare();
  Close();
  if (cursor_arg_ == -1) return false;
  pg_result* rows = session_->Link().AheadRows(BuildCall()->key);
  if (rows == nullptr) return false;
  // The rows belong to the call ahead, which stays for the Execute that takes it, so the cursor
  // shown here gets its own copy. If the copy cannot be made, the answer is false as when no rows
  // have come.
  internal::PgResult copy(PQcopyResult(rows, PG_COPYRES_ATTRS | PG_COPYRES_TUPLES));
  if (!copy) return false;
  cursor_ = std::make_unique<Cursor>(nullptr, std::string(), false);
  cursor_->Show(std::move(copy));
  return true;
}

void StoredProc::Execute() {
  RequireSession();
  if (!prepared_) Prepare();
  Close();
  std::shared_ptr<internal::AheadCall> call = BuildCall();
  internal::SessionLink& link = session_->Link();

  const bool opens_cursor = cursor_arg_ != -1;
  internal::PgResult res, first_rows;
  if (!opens_cursor || !link.TakeAhead(call->key, &res, &first_rows)) {
    std::vector<const char*> values;
    for (size_t i = 0; i < call->texts.size(); ++i) {
      // These pointers lead into call->texts, so call must stay alive and unchanged until Run
      // returns.
      values.push_back(call->nulls[i] ? nullptr : call->texts[i].c_str());
    }
    internal::Statement st;
    st.sql = call->sql.c_str();
    st.nparams = static_cast<int>(call->types.size());
    st.types = call->types.data();
    st.values = values.data();
    st.binary_result = true;
    bool fresh = false;
    st.prepared = link.PreparedName(call->sql, &fresh);
    st.prepare = fresh;
    res = link.Run(st, opens_cursor ? internal::Access::kOpensCursor : internal::Access::kMayWrite);
  }
  pg_result* r = res.get();
  const bool has_row = PQntuples(r) > 0;
  std::string scratch;
  auto column_value = [&](int column) {
    // No row, a missing column and a NULL all give a NULL value, so outputs never keep what an
    // earlier call left in them.
    if (!has_row || column >= PQnfields(r) || PQgetisnull(r, 0, column)) return Value();
    return internal::ToValue(internal::DecodeBinary(PQftype(r, column), PQgetvalue(r, 0, column),
                                                    PQgetlength(r, 0, column), &scratch));
  };

  std::string portal;
  bool has_portal = false;
  if (returns_value_) {
    if (Param* p = FindParam("RESULT")) p->value_ = column_value(0);
    if (cursor_arg_ == -2 && has_row && !PQgetisnull(r, 0, 0)) {
      portal = PQgetvalue(r, 0, 0);
      has_portal = true;
    }
  }
  int column = 0;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!IsOutput(args_[i].mode)) continue;
    // Written to value_ directly, so Assigned does not change. An input-output parameter set to 5
    // that comes back as 6 is sent as 6 by the next Execute, while one never set still counts as
    // not given.
    if (Param* p = FindParam(args_[i].name)) p->value_ = column_value(column);
    if (static_cast<int>(i) == cursor_arg_ && has_row && !PQgetisnull(r, 0, column)) {
      portal.assign(PQgetvalue(r, 0, column), static_cast<size_t>(PQgetlength(r, 0, column)));
      has_portal = true;
    }
    // Counted even when the component has no parameter for this output, or the later ones would
    // read the wrong column.
    ++column;
  }

  if (has_portal) cursor_ = link.OpenCursor(portal, std::move(first_rows));
  // Needed even when no cursor was opened, as when the function returned NULL for it: the
  // transaction begun for the cursor would otherwise stay open.
  link.SettleBlock();
}

void StoredProc::Next() {
  if (Active()) cursor_->Next();
}

void StoredProc::Close() {
  if (!cursor_) return;
  // cursor_ is emptied before the closing, so even when Close throws the component no longer holds
  // the cursor.
  std::unique_ptr<Cursor> cursor = std::move(cursor_);
  cursor->Close();
}

const Field* StoredProc::FindField(std::string_view name) const {
  return Active() ? cursor_->FindField(name) : nullptr;
}

const Field& StoredProc::FieldByName(std::string_view name) const {
  if (!Active()) {
    throw DbError(DbErrorKind::kOther, "",
                  "The cursor of stored procedure " + proc_name_ + " is not open");
  }
  if (const Field* f = cursor_->FindField(name)) return *f;
  throw DbError(DbErrorKind::kOther, "",
                "Field \"" + std::string(name) + "\" not found in stored procedure " + proc_name_);
}

}  // namespace halvex::platform::db
