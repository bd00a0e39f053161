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
  return DbErrorKind::kOther;
}

}  // namespace halvex::platform::db
