/*
 * Turns dotted names into PostgreSQL function names and quotes them for SQL. The two Map functions
 * split a name at its dots, let the number of parts decide which are schema and package, and hand
 * them to Joined, which checks the parts, lowers them and builds a FunctionName. Sql then quotes
 * the stored parts for a statement, while Display leaves them bare for messages.
 */
#include "platform/database/names.h"

#include <vector>

#include "platform/database/db_error.h"

namespace halvex::platform::db {
namespace {

// Empty parts are kept: "A..B" gives "A", "" and "B", and an empty text gives one empty part, so a
// stray dot fails the identifier check later instead of vanishing. The views point into text,
// which must outlive them.
std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The parts that are present (has_schema, has_package) must be identifiers, also when empty.
FunctionName Joined(bool has_schema, std::string_view schema, bool has_package,
                    std::string_view package, std::string_view member, std::string_view whole) {
  FunctionName f;
  if (has_schema) {
    CheckIdentifier(schema, "schema");
    f.schema = ToLowerAscii(schema);
  }
  if (has_package) CheckIdentifier(package, "package");
  CheckIdentifier(member, has_package ? "package member" : "function");
  // PostgreSQL does not fold quoted names, and Sql quotes this one, so the lowering must happen
  // here: PKG and Get_X give pkg$get_x.
  f.function = ToLowerAscii(has_package ? std::string(package) + "$" + std::string(member)
                                        : std::string(member));
  // Parts that pass the check one by one can still be too long together: 40 bytes, "$" and 30
  // bytes make 71. PostgreSQL would cut such a name short, and the call could then reach another
  // function.
  if (f.function.size() > kMaxIdentifierLength) {
    throw DbError(DbErrorKind::kCompile, "",
                  "The name \"" + std::string(whole) + "\" gives the function name \"" +
                      f.function + "\", longer than 63 bytes");
  }
  return f;
}

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  }
  return true;
}

void CheckIdentifier(std::string_view name, std::string_view what) {
  if (IsPlainIdentifier(name)) return;
  throw DbError(DbErrorKind::kCompile, "",
                "The " + std::string(what) + " name \"" + std::string(name) +
                    "\" is not a plain identifier (a letter or \"_\", then letters, digits, "
                    "\"_\" or \"$\", at most 63 characters)");
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string FunctionName::Sql() const {
  return schema.empty() ? QuoteIdentifier(function)
                        : QuoteIdentifier(schema) + "." + QuoteIdentifier(function);
}

std::string FunctionName::Display() const {
  return schema.empty() ? function : schema + "." + function;
}

FunctionName MapStoredProcName(std::string_view qualified_name) {
  std::vector<std::string_view> parts = SplitDots(qualified_name);
  switch (parts.size()) {
    case 1:
      return Joined(false, "", false, "", parts[0], qualified_name);
    case 2:
      return Joined(true, parts[0], false, "", parts[1], qualified_name);
    case 3:
      return Joined(true, parts[0], true, parts[1], parts[2], qualified_name);
    default:
      // Most likely a schema setting with a dot in it: name the part that is no identifier.
      CheckIdentifier(parts[0], "schema");
      // The error below is thrown only when all parts are identifiers, as in A.B.C.D; "A..B.C" is
      // reported for its empty part instead.
      for (std::string_view part : parts) CheckIdentifier(part, "package or member");
      throw DbError(DbErrorKind::kCompile, "",
                    "The stored procedure name \"" + std::string(qualified_name) +
                        "\" has more than three parts");
  }
}

// Only package_name is split; a dot inside member fails the identifier check in Joined. "S.P" with
// "GV_X" gives schema s and function p$gv_x.
FunctionName MapPackageMember(std::string_view package_name, std::string_view member) {
  std::vector<std::string_view> parts = SplitDots(package_name);
  switch (parts.size()) {
    case 1:
      return Joined(false, "", true, parts[0], member, package_name);
    case 2:
      return Joined(true, parts[0], true, parts[1], member, package_name);
    default:
      throw DbError(DbErrorKind::kCompile, "",
                    "The package name \"" + std::string(package_name) + "\" is not schema.package");
  }
}

}  // namespace halvex::platform::db
