// How the qualified names of the system become names of PostgreSQL functions.
//
// PostgreSQL has no packages: a package member SCHEMA.PACKAGE.MEMBER is the function
// schema."package$member", all in lower case, and a package variable GV_X is the function
// schema."package$gv_x"() returning its value. SCHEMA.FUNCTION names a function outside any
// package and a single name a function found through the search path.
//
// Every part must be a plain identifier ([A-Za-z_][A-Za-z0-9_$]*, at most 63 bytes) before it
// reaches any SQL, so that no setting can change the statement that runs; a part that is not
// gives DbError of kind kCompile naming the offending text.
#pragma once

#include <string>
#include <string_view>

namespace halvex::platform::db {

constexpr size_t kMaxIdentifierLength = 63;

bool IsPlainIdentifier(std::string_view name);
// Throws DbError (kCompile) unless name is a plain identifier; what says what the name is for
// ("schema", "package", ...), for the message.
void CheckIdentifier(std::string_view name, std::string_view what);

std::string ToLowerAscii(std::string_view text);
// "name" with inner double quotes doubled: safe for any text.
std::string QuoteIdentifier(std::string_view name);

struct FunctionName {
  std::string schema;    // lower case; empty: the search path decides
  std::string function;  // lower case
  // The text for SQL: "schema"."function" or "function".
  std::string Sql() const;
  // For messages: schema.function.
  std::string Display() const;
};

// SCHEMA.PACKAGE.MEMBER, SCHEMA.FUNCTION or FUNCTION. Throws DbError (kCompile).
FunctionName MapStoredProcName(std::string_view qualified_name);
// A member of the package SCHEMA.PACKAGE (or PACKAGE alone). Throws DbError (kCompile).
FunctionName MapPackageMember(std::string_view package_name, std::string_view member);

}  // namespace halvex::platform::db
