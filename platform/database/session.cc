#include "platform/database/session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

extern char** environ;

#include "platform/database/client_homes.h"
#include "platform/database/connection_pool.h"
#include "platform/database/cursor.h"
#include "platform/database/db_error.h"
#include "platform/database/names.h"

namespace halvex::platform::db {
namespace internal {

void PgResultDeleter::operator()(pg_result* r) const { PQclear(r); }

}  // namespace internal

namespace {

using internal::PgResult;

// Savepoint names of the layer. One statement savepoint at a time exists (it is released right
// after its statement); the transaction savepoint lives while an explicit transaction runs
// inside the block held for cursors.
constexpr const char* kStatementSavepoint = "SAVEPOINT halvex_statement";
constexpr const char* kReleaseStatement = "RELEASE SAVEPOINT halvex_statement";
constexpr const char* kUndoStatement =
    "ROLLBACK TO SAVEPOINT halvex_statement; RELEASE SAVEPOINT halvex_statement";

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

bool IsSqlState(const char* p) {
  for (int i = 0; i < 5; ++i) {
    char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return p[5] == ':';
}

// libpq reports a refused connection only as text. With verbose errors the server's message
// reads "FATAL:  28P01: password authentication failed ..."; take the SQLSTATE from there.
DbError ConnectError(const std::string& libpq_message) {
  for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
    size_t at = libpq_message.find(severity);
    if (at == std::string::npos) continue;
    const char* p = libpq_message.c_str() + at + std::strlen(severity);
    if (std::strlen(p) < 7 || !IsSqlState(p)) continue;
    std::string sqlstate(p, 5);
    std::string text = p + 7;
    text = text.substr(0, text.find('\n'));
    return DbError(DbError::KindOf(sqlstate), sqlstate, sqlstate + ": " + OneLine(text));
  }
  return DbError(DbErrorKind::kOther, "", OneLine(libpq_message));
}

int ConnectTimeoutSeconds(PGconn* conn) {
  int seconds = 0;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return 0;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) {
      seconds = std::atoi(o->val);
    }
  }
  PQconninfoFree(options);
  return seconds > 0 ? std::max(seconds, 2) : 0;
}

// What a new login with these connection settings would reach and present: the settings, the
// service definitions libpq would read for them and the PG* environment variables libpq
// consults. Idle connections are reused only for an equal key.
std::string ConnectionKey(const std::vector<std::string>& keys,
                          const std::vector<std::string>& values, int home,
                          const std::string& service) {
  std::string key;
  auto add = [&key](const std::string& a, const std::string& b) {
    key += a;
    key += '=';
    key += b;
    key += '\0';
  };
  for (size_t i = 0; i < keys.size(); ++i) add(keys[i], values[i]);
  if (home == 0) {
    for (const std::string& file : DefaultServiceFiles()) {
      ServiceSettings settings;
      add("#file", file);
      if (!ReadServiceSettings(file, service, &settings)) continue;
      for (auto& [k, v] : settings) add(k, v);
    }
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PG", 2) == 0) add("#env", *e);
  }
  return key;
}

// Dates given as text (the intake's documents) are written day first, "14.06.2012".
constexpr const char* kSessionSettings = "SET DateStyle = 'ISO, DMY'";

// Makes an idle connection the start of a new session: one round trip that proves it works,
// that its role may still log in to its database, and applies the session's settings. False
// when it cannot be used.
bool Revive(PGconn* conn) {
  constexpr const char* kRevive =
      "SELECT pg_catalog.set_config('DateStyle', 'ISO, DMY', false) "
      "FROM pg_catalog.pg_roles r, pg_catalog.pg_database d "
      "WHERE r.rolname = session_user AND r.rolcanlogin "
      "AND (r.rolvaliduntil IS NULL OR r.rolvaliduntil > pg_catalog.now()) "
      "AND d.datname = pg_catalog.current_database() AND d.datallowconn "
      "AND pg_catalog.has_database_privilege(d.oid, 'CONNECT')";
  if (PQstatus(conn) != CONNECTION_OK) return false;
  PgResult res(PQexec(conn, kRevive));
  return PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1 &&
         PQtransactionStatus(conn) == PQTRANS_IDLE;
}

// Leaves nothing of the session behind: cursors (also holdable ones), prepared statements,
// temporary tables, advisory locks, listeners and settings. False when the connection cannot
// be reused.
bool ResetForReuse(PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE ||
      PQpipelineStatus(conn) != PQ_PIPELINE_OFF || PQisBusy(conn)) {
    return false;
  }
  PgResult res(PQexec(conn, "DISCARD ALL"));
  return PQresultStatus(res.get()) == PGRES_COMMAND_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
}

}  // namespace

Session::Session() = default;

Session::~Session() {
  try {
    Disconnect();
  } catch (...) {
    // Nothing can be reported from here; the connection is closed all the same.
  }
}

void Session::Connect() {
  if (conn_ != nullptr) return;
  std::vector<std::string> keys, values;
  // The server name finds its section without regard to letter case; libpq, which compares
  // exactly, is then given the section's name as its file writes it.
  ServiceSection section;
  const bool found = FindServiceSection(home_, server_, &section);
  const std::string service = found ? section.name : server_;
  if (home_ == 0) {
    keys.push_back("service");
    values.push_back(service);  // libpq reports a name it does not find
  } else {
    std::vector<ClientHome> homes = ClientHomes();
    if (home_ < 0 || home_ > static_cast<int>(homes.size())) {
      throw DbError(DbErrorKind::kOther, "",
                    "The client home " + std::to_string(home_) + " does not exist");
    }
    if (!found) {
      throw DbError(DbErrorKind::kOther, "",
                    "definition of service \"" + server_ + "\" not found in " +
                        homes[home_ - 1].service_file);
    }
    for (auto& [k, v] : section.settings) {
      keys.push_back(k);
      values.push_back(v);
    }
  }
  if (!username_.empty()) {
    keys.push_back("user");
    values.push_back(username_);
  }
  if (!password_.empty()) {
    keys.push_back("password");
    values.push_back(password_);
  }
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  keys.push_back("fallback_application_name");
  values.push_back("halvex");
  std::vector<const char*> k, v;
  for (size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(values[i].c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);

  std::string pool_key = ConnectionKey(keys, values, home_, service);
  while (PGconn* idle = internal::TakeIdleConnection(pool_key)) {
    if (Revive(idle)) {
      conn_ = idle;
      pool_key_ = std::move(pool_key);
      block_open_ = explicit_ = explicit_nested_ = false;
      return;
    }
    PQfinish(idle);
  }

  PGconn* conn = PQconnectStartParams(k.data(), v.data(), 0);
  if (conn == nullptr) throw DbError(DbErrorKind::kOther, "", "out of memory");
  auto fail = [&](const std::string& message) {
    DbError error = ConnectError(message);
    PQfinish(conn);
    throw error;
  };
  if (PQstatus(conn) == CONNECTION_BAD) fail(PQerrorMessage(conn));
  // Verbose errors carry the SQLSTATE that tells a refused login from other failures.
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  const int timeout = ConnectTimeoutSeconds(conn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) fail(PQerrorMessage(conn));
    pollfd pfd{PQsocket(conn),
               static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int wait_ms = -1;
    if (timeout > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) fail("timeout expired while connecting to the server");
      wait_ms = static_cast<int>(left.count());
    }
    int rc = poll(&pfd, 1, wait_ms);
    if (rc < 0 && errno != EINTR) fail(std::string("poll failed: ") + std::strerror(errno));
    if (rc == 0) continue;  // the deadline check above ends the wait
    state = PQconnectPoll(conn);
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  conn_ = conn;
  pool_key_ = std::move(pool_key);
  block_open_ = explicit_ = explicit_nested_ = false;
  try {
    ExecControl(kSessionSettings);
  } catch (...) {
    DropConnection();
    throw;
  }
}

void Session::Disconnect() {
  if (conn_ == nullptr) return;
  DrainPending();
  LoseAllCursors();
  std::string error;
  std::string sqlstate;
  if (block_open_ && PQstatus(conn_) == CONNECTION_OK) {
    try {
      if (explicit_nested_) {
        ExecControl("ROLLBACK TO SAVEPOINT halvex_transaction");
        ExecControl("COMMIT");
      } else if (explicit_ || !auto_commit_) {
        ExecControl("ROLLBACK");
      } else {
        ExecControl("COMMIT");
      }
    } catch (const DbError& e) {
      error = e.what();
      sqlstate = e.sqlstate();
    }
  }
  if (!error.empty()) {
    DropConnection();
    throw DbError(DbErrorKind::kOther, sqlstate, error);
  }
  PGconn* conn = ReleaseConnection();
  if (ResetForReuse(conn)) {
    internal::ParkIdleConnection(pool_key_, conn);
  } else {
    PQfinish(conn);
  }
}

pg_conn* Session::ReleaseConnection() {
  if (pending_ != nullptr) {
    pending_->prefetching_ = false;
    pending_ = nullptr;
  }
  LoseAllCursors();
  pg_conn* conn = conn_;
  conn_ = nullptr;
  block_open_ = explicit_ = explicit_nested_ = false;
  return conn;
}

void Session::DropConnection() {
  if (pg_conn* conn = ReleaseConnection()) PQfinish(conn);
}

void Session::RequireConnected() const {
  if (conn_ == nullptr) {
    throw DbError(DbErrorKind::kSessionLost, "", "The session is not connected");
  }
}

void Session::StartTransaction() {
  RequireConnected();
  DrainPending();
  if (explicit_) throw DbError(DbErrorKind::kOther, "", "A transaction is already open");
  if (!block_open_) {
    ExecControl("BEGIN");
    block_open_ = true;
  } else if (auto_commit_) {
    ExecControl("SAVEPOINT halvex_transaction");
    explicit_nested_ = true;
  }
  // Without automatic commit an open block is the implicit transaction, which becomes the
  // explicit one.
  explicit_ = true;
}

void Session::Commit() {
  RequireConnected();
  DrainPending();
  if (explicit_nested_) {
    ExecControl("RELEASE SAVEPOINT halvex_transaction");
    explicit_ = explicit_nested_ = false;
    SettleBlock();
    return;
  }
  // With automatic commit and no transaction of the caller's, an open block only holds
  // cursors: nothing to commit.
  if (!InTransaction()) return;
  explicit_ = false;
  LoseCursors(false);
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    // COMMIT would answer with a quiet ROLLBACK; say so instead.
    block_open_ = false;
    ExecControl("ROLLBACK");
    throw DbError(DbErrorKind::kOther, "25P02",
                  "The transaction failed earlier and has been rolled back");
  }
  block_open_ = false;
  ExecControl("COMMIT");
}

void Session::Rollback() {
  RequireConnected();
  DrainPending();
  if (explicit_nested_) {
    LoseCursors(true);
    ExecControl("ROLLBACK TO SAVEPOINT halvex_transaction; RELEASE SAVEPOINT halvex_transaction");
    explicit_ = explicit_nested_ = false;
    SettleBlock();
    return;
  }
  if (!InTransaction()) return;
  explicit_ = false;
  LoseCursors(false);
  block_open_ = false;
  ExecControl("ROLLBACK");
}

void Session::LoseCursors(bool only_nested) {
  std::vector<Cursor*> lost;
  for (Cursor* c : cursors_) {
    if (!only_nested || c->nested_) lost.push_back(c);
  }
  for (Cursor* c : lost) {
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
    ForgetCursor(c);
    c->Lose();
  }
}

void Session::LoseAllCursors() {
  std::vector<Cursor*> lost = std::move(open_cursors_);
  open_cursors_.clear();
  cursors_.clear();
  for (Cursor* c : lost) c->Lose();
}

void Session::RegisterCursor(Cursor* cursor) {
  cursors_.push_back(cursor);
  open_cursors_.push_back(cursor);
}

void Session::ForgetCursor(Cursor* cursor) {
  auto it = std::find(open_cursors_.begin(), open_cursors_.end(), cursor);
  if (it != open_cursors_.end()) open_cursors_.erase(it);
}

void Session::ReleaseCursor(Cursor* cursor) {
  auto it = std::find(cursors_.begin(), cursors_.end(), cursor);
  if (it == cursors_.end()) return;
  cursors_.erase(it);
  if (conn_ == nullptr) return;
  if (block_open_ && auto_commit_ && !explicit_ && cursors_.empty()) {
    SettleBlock();  // COMMIT closes the portal too
    return;
  }
  std::string sql = "CLOSE " + QuoteIdentifier(cursor->portal_);
  Statement st;
  st.sql = sql.c_str();
  try {
    Run(st, false);
  } catch (const DbError& e) {
    if (e.sqlstate() != "34000") throw;  // already gone: the procedure closed it itself
  }
}

std::unique_ptr<Cursor> Session::OpenCursor(const std::string& portal) {
  auto cursor = std::make_unique<Cursor>(this, portal, explicit_nested_);
  try {
    cursor->Open();
  } catch (...) {
    cursor.reset();
    try {
      SettleBlock();
    } catch (...) {
      // The error of the opening is the one the caller must see.
    }
    throw;
  }
  return cursor;
}

void Session::SettleBlock() {
  if (conn_ == nullptr || !block_open_ || !auto_commit_ || explicit_ || !cursors_.empty()) return;
  block_open_ = false;
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    ExecControl("ROLLBACK");
    throw DbError(DbErrorKind::kOther, "25P02",
                  "The transaction failed earlier and has been rolled back");
  }
  ExecControl("COMMIT");
}

std::string Session::NextPortalName() {
  return "halvex_cursor_" + std::to_string(++portal_counter_);
}

void Session::ThrowResultError(pg_result* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* detail = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL) : nullptr;
  const char* hint = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_HINT) : nullptr;
  std::string sqlstate = state ? state : "";
  std::string text;
  if (primary != nullptr) {
    text = primary;
    if (detail) text += std::string(" DETAIL: ") + detail;
    if (hint) text += std::string(" HINT: ") + hint;
  } else {
    text = res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
  }
  text = OneLine(text);
  if (!sqlstate.empty()) text = sqlstate + ": " + text;
  DbErrorKind kind = DbError::KindOf(sqlstate);
  if (PQstatus(conn_) == CONNECTION_BAD) kind = DbErrorKind::kSessionLost;
  // A session the server has ended is not used again, whether or not libpq has seen the
  // connection close yet.
  if (kind == DbErrorKind::kSessionLost) DropConnection();
  throw DbError(kind, sqlstate, text);
}

void Session::ThrowConnectionError(const std::string& what) {
  std::string text = OneLine(what + ": " + PQerrorMessage(conn_));
  const bool lost = PQstatus(conn_) == CONNECTION_BAD;
  if (lost) DropConnection();
  throw DbError(lost ? DbErrorKind::kSessionLost : DbErrorKind::kOther, "", text);
}

void Session::ExecControl(const char* sql) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  PgResult res(PQexec(conn_, sql));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) ThrowResultError(res.get());
}

Session::Sent Session::Send(const Statement& st, bool opens_cursor) {
  Sent sent;
  sent.begin = !block_open_ && (opens_cursor || !auto_commit_);
  sent.guard = block_open_;
  sent.pipelined = sent.begin || sent.guard;
  if (!sent.pipelined) {
    if (PQsendQueryParams(conn_, st.sql, st.nparams, st.types, st.values, nullptr, nullptr,
                          st.binary_result ? 1 : 0) != 1) {
      ThrowConnectionError("cannot send a statement");
    }
    return sent;
  }
  // BEGIN or a savepoint, the statement, the release: one round trip.
  Statement pre;
  pre.sql = sent.begin ? "BEGIN" : kStatementSavepoint;
  Statement post;
  post.sql = kReleaseStatement;
  std::vector<const Statement*> list = {&pre, &st};
  if (sent.guard) list.push_back(&post);
  if (PQenterPipelineMode(conn_) != 1) ThrowConnectionError("cannot enter pipeline mode");
  for (const Statement* one : list) {
    if (PQsendQueryParams(conn_, one->sql, one->nparams, one->types, one->values, nullptr, nullptr,
                          one->binary_result ? 1 : 0) != 1) {
      ThrowConnectionError("cannot send a statement");
    }
  }
  if (PQpipelineSync(conn_) != 1) ThrowConnectionError("cannot send a statement");
  sent.count = static_cast<int>(list.size());
  return sent;
}

PgResult Session::Receive(const Sent& sent) {
  auto ok = [](const PgResult& r) {
    ExecStatusType s = PQresultStatus(r.get());
    return r && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
  };
  if (!sent.pipelined) {
    PgResult result;
    while (PGresult* r = PQgetResult(conn_)) {
      if (!result || ok(result)) {
        result.reset(r);  // keep the first error, if any
      } else {
        PQclear(r);
      }
    }
    if (!ok(result)) ThrowResultError(result.get());
    return result;
  }
  std::vector<PgResult> results;
  for (int i = 0; i < sent.count; ++i) {
    PgResult last;
    while (PGresult* r = PQgetResult(conn_)) {
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {  // only when the connection broke
        PQclear(r);
        break;
      }
      last.reset(r);
    }
    results.push_back(std::move(last));
  }
  while (PGresult* r = PQgetResult(conn_)) {
    bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) break;
  }
  if (PQexitPipelineMode(conn_) != 1) ThrowConnectionError("cannot leave pipeline mode");

  if (!ok(results[0])) ThrowResultError(results[0].get());
  if (sent.begin) block_open_ = true;
  if (!ok(results[1])) {
    if (PQstatus(conn_) == CONNECTION_OK) {
      PgResult undo(PQexec(conn_, sent.begin ? "ROLLBACK" : kUndoStatement));
      if (sent.begin) block_open_ = false;
    }
    ThrowResultError(results[1].get());
  }
  if (sent.guard && !ok(results[2])) ThrowResultError(results[2].get());
  return std::move(results[1]);
}

PgResult Session::Run(const Statement& st, bool opens_cursor) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  return Receive(Send(st, opens_cursor));
}

void Session::StartPrefetch(Cursor* cursor, const Statement& st) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  pending_sent_ = Send(st, false);
  pending_ = cursor;
}

void Session::DrainPending() {
  if (pending_ == nullptr) return;
  Cursor* cursor = pending_;
  pending_ = nullptr;
  cursor->prefetching_ = false;
  try {
    cursor->next_ = Receive(pending_sent_);
    cursor->next_error_ = nullptr;
  } catch (...) {
    cursor->next_error_ = std::current_exception();
  }
  cursor->has_next_ = true;
}

}  // namespace halvex::platform::db
