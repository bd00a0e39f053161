// The one exception of the database layer. Its kind is what callers branch on: a refused login,
// a call that names no existing schema, package, member or parameter (or a name that is not a
// plain identifier), the loss of the session itself, and everything else. The message is the
// server's (or libpq's) text.
#pragma once

#include <stdexcept>
#include <string>

namespace halvex::platform::db {

enum class DbErrorKind {
  kLoginRefused,  // the server refused the user name or password
  kCompile,       // the call cannot be built: unknown schema, package, member or parameter
  // The session has no connection any more: it broke, the server ended it (shut down, the
  // session terminated, a crash) or it was never made. Nothing more can be done on the session
  // until it connects again; whatever it was reading is cut short.
  kSessionLost,
  kOther,
};

class DbError : public std::runtime_error {
 public:
  DbError(DbErrorKind kind, std::string sqlstate, const std::string& message)
      : std::runtime_error(message), kind_(kind), sqlstate_(std::move(sqlstate)) {}

  DbErrorKind kind() const { return kind_; }
  // The five-character SQLSTATE of the server, or empty for errors found by the layer itself
  // or by libpq before the server answered.
  const std::string& sqlstate() const { return sqlstate_; }

  // The kind that a SQLSTATE stands for.
  static DbErrorKind KindOf(const std::string& sqlstate);

 private:
  DbErrorKind kind_;
  std::string sqlstate_;
};

}  // namespace halvex::platform::db
