/*
 * Reads a package variable by calling, over the session's link, the function without arguments
 * that its name maps to, and decodes the one value that comes back.
 */
#include "platform/database/package.h"

#include <libpq-fe.h>

#include "platform/database/db_error.h"
#include "platform/database/names.h"
#include "platform/database/session.h"
#include "platform/database/value_codec.h"

namespace halvex::platform::db {

Package::Package(Session* session, ComponentOwner* owner, std::string name)
    : Component(owner, std::move(name)), session_(session) {}

Value Package::GetVariable(std::string_view variable) {
  if (session_ == nullptr) {
    throw DbError(DbErrorKind::kOther, "", "The package component " + Name() + " has no session");
  }
  internal::SessionLink& link = session_->Link();
  link.RequireConnected();
  FunctionName fn = MapPackageMember(package_name_, variable);
  std::string sql = "SELECT " + fn.Sql() + "()";
  // The defaults ask for a binary result, which DecodeBinary below depends on.
  internal::Statement st;
  st.sql = sql.c_str();
  internal::PgResult res = link.Run(st, internal::Access::kReads);
  pg_result* r = res.get();
  // No row, no column and SQL NULL all give a default Value.
  if (PQntuples(r) == 0 || PQnfields(r) == 0 || PQgetisnull(r, 0, 0)) return Value();
  std::string scratch;
  return internal::ToValue(
      internal::DecodeBinary(PQftype(r, 0), PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0), &scratch));
}

}  // namespace halvex::platform::db
