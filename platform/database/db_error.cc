#include "platform/database/db_error.h"

namespace halvex::platform::db {

DbErrorKind DbError::KindOf(const std::string& sqlstate) {
  // 28P01 invalid_password, 28000 invalid_authorization_specification (no such role, no
  // access rule for it).
  if (sqlstate == "28P01" || sqlstate == "28000") return DbErrorKind::kLoginRefused;
  // 42883 undefined_function, 3F000 invalid_schema_name, 42725 ambiguous_function.
  if (sqlstate == "42883" || sqlstate == "3F000" || sqlstate == "42725") {
    return DbErrorKind::kCompile;
  }
  // Class 08 connection exceptions; 57P01 admin_shutdown, 57P02 crash_shutdown, 57P03
  // cannot_connect_now: the server ends or refuses the session itself.
  if (sqlstate.compare(0, 2, "08") == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
      sqlstate == "57P03") {
    return DbErrorKind::kSessionLost;
  }
  return DbErrorKind::kOther;
}

namespace internal {

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return "";
  text = text.substr(b, e - b + 1);
  // Collapse runs of blanks left by the line breaks.
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

}  // namespace internal

}  // namespace halvex::platform::db
