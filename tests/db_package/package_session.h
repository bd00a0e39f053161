// A libpq session on the test cluster with the reference package's schema first in its search
// path, and small helpers that the package tests share.
#pragma once

#include <postgresql/libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

namespace halvex::testing {

using Value = std::optional<std::string>;  // nullopt is SQL NULL

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

// What a failed statement reported.
struct SqlError {
  std::string sqlstate;
  std::string message;
};

class PackageSession {
 public:
  // Connects to the shared test cluster as the data-exchange account; schema becomes the first
  // schema of the search path. Throws std::runtime_error when the connection fails.
  explicit PackageSession(const std::string& schema);
  ~PackageSession();
  PackageSession(const PackageSession&) = delete;
  PackageSession& operator=(const PackageSession&) = delete;

  // Runs sql; throws std::runtime_error with the server's message when it fails.
  Rows Query(const std::string& sql);
  void Execute(const std::string& sql) { Query(sql); }
  // The first value of the first row ("<NULL>" for NULL); throws when there is no row.
  std::string Scalar(const std::string& sql);
  // Runs sql expecting it to fail; nullopt when it succeeded.
  std::optional<SqlError> Failure(const std::string& sql);
  // Opens the cursor of a reading member (call is e.g. "p_get_holder_list(5, 1)", without the
  // package prefix) in a transaction and reads all of its rows.
  // The member is called by its schema-qualified name, as the programs call it.
  Rows FetchCursor(const std::string& call);

 private:
  PGconn* conn_;
  std::string schema_;
};

// The quoted function name of a package member: "halvex_export_out_pack$member".
std::string Member(const std::string& member);

// A text as an SQL string literal.
std::string Literal(const std::string& text);

}  // namespace halvex::testing
