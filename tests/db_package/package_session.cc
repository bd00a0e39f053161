/*
 * Runs the tests' SQL over one libpq connection and returns results as text, with NULL kept apart
 * as an empty optional. Query throws on an SQL error, and Scalar and FetchCursor build on it;
 * Failure instead hands the error back so that a test can inspect a refusal.
 */
#include "tests/db_package/package_session.h"

#include <stdexcept>

#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {

PackageSession::PackageSession(const std::string& schema) : schema_(schema) {
  conn_ = PQconnectdb(PostgresCluster::Shared().conninfo().c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn_);
    // A failed connection still has to be freed, and the destructor does not run when a
    // constructor throws. The message is copied first because it belongs to the connection.
    PQfinish(conn_);
    throw std::runtime_error("cannot connect: " + message);
  }
  Execute("SET client_min_messages = warning; SET search_path TO \"" + schema + "\"");
}

PackageSession::~PackageSession() { PQfinish(conn_); }

Rows PackageSession::Query(const std::string& sql) {
  PGresult* res = PQexec(conn_, sql.c_str());
  ExecStatusType status = PQresultStatus(res);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string message = PQresultErrorMessage(res);
    PQclear(res);
    throw std::runtime_error("SQL failed: " + message + "SQL: " + sql);
  }
  Rows rows;
  for (int c = 0; c < PQnfields(res); ++c) rows.columns.push_back(PQfname(res, c));
  for (int r = 0; r < PQntuples(res); ++r) {
    std::vector<Value> row;
    for (int c = 0; c < PQnfields(res); ++c) {
      if (PQgetisnull(res, r, c)) {
        row.push_back(std::nullopt);
      } else {
        row.push_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
      }
    }
    rows.rows.push_back(std::move(row));
  }
  PQclear(res);
  return rows;
}

std::string PackageSession::Scalar(const std::string& sql) {
  Rows rows = Query(sql);
  if (rows.rows.empty() || rows.columns.empty()) throw std::runtime_error("no row: " + sql);
  return rows.rows[0][0].value_or("<NULL>");
}

std::optional<SqlError> PackageSession::Failure(const std::string& sql) {
  PGresult* res = PQexec(conn_, sql.c_str());
  ExecStatusType status = PQresultStatus(res);
  std::optional<SqlError> error;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    error = SqlError{state ? state : "", message ? message : ""};
  }
  PQclear(res);
  // An error inside an open transaction makes PostgreSQL reject every later statement until a
  // rollback.
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) Execute("ROLLBACK");
  return error;
}

Rows PackageSession::FetchCursor(const std::string& call) {
  // The cursor closes when its transaction ends, so the call that opens it and the FETCH must
  // share one.
  Execute("BEGIN");
  try {
    std::string portal =
        Scalar("SELECT \"" + schema_ + "\"." + Member(call.substr(0, call.find('('))) +
               call.substr(call.find('(')));
    Rows rows = Query("FETCH ALL FROM \"" + portal + "\"");
    Execute("COMMIT");
    return rows;
  } catch (...) {
    // Failure does not throw on an SQL error, so the original exception is the one passed on.
    Failure("ROLLBACK");
    throw;
  }
}

std::string Member(const std::string& member) {
  return "\"halvex_export_out_pack$" + member + "\"";
}

std::string Literal(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    // Doubles quotes, so a'b becomes 'a''b'.
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

}  // namespace halvex::testing
