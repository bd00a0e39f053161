// The one exception of the database layer. Its kind is what callers branch on: a refused login,
// a call that names no existing schema, package, member or parameter (or a name that is not a
// plain identifier), the loss of the session itself, and everything else. The message is the
// server's (or libpq's) text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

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

// Why a connect failed, where the layer can tell it (Session::Connect sets it); kNone for any
// other failure and for errors that are no failed connect.
enum class ConnectFailure {
  kNone,
  kNoServiceSection,   // the server name names no section of the home's service files
  kServerUnreachable,  // no server answered at the section's address (refused, unknown host,
                       // no route, no answer in time)
  kLoginRefused,       // the server refused the user name or password
  kNoDatabase,         // the server has no database of the name the section gives
};

class DbError : public std::runtime_error {
 public:
  DbError(DbErrorKind kind, std::string sqlstate, const std::string& message,
          ConnectFailure connect_failure = ConnectFailure::kNone)
      : std::runtime_error(message),
        kind_(kind),
        sqlstate_(std::move(sqlstate)),
        connect_failure_(connect_failure) {}

  DbErrorKind kind() const { return kind_; }
  ConnectFailure connect_failure() const { return connect_failure_; }
  // The five-character SQLSTATE of the server, or empty for errors found by the layer itself
  // or by libpq before the server answered.
  const std::string& sqlstate() const { return sqlstate_; }

  // The kind that a SQLSTATE stands for.
  static DbErrorKind KindOf(const std::string& sqlstate);

 private:
  DbErrorKind kind_;
  std::string sqlstate_;
  ConnectFailure connect_failure_;
};

namespace internal {

// A message of the server or of libpq on one line: line breaks and tabs become blanks, runs of
// blanks one, and the ends are trimmed.
std::string OneLine(std::string text);

}  // namespace internal

}  // namespace halvex::platform::db
