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

// Whether libpq knows every keyword of a service section: a section with another keyword fails
// before any server is tried.
bool KnownKeywords(const ServiceSettings& settings) {
  PQconninfoOption* options = PQconndefaults();
  if (options == nullptr) return false;
  bool known = true;
  for (const auto& [keyword, value] : settings) {
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr && !found; ++o) {
      found = keyword == o->keyword;
    }
    known = known && found;
  }
  PQconninfoFree(options);
  return known;
}

// Why a connect failed, as far as it can be told: by the server's SQLSTATE; without one, by
// whether the section was found and whether any server was reached.
ConnectFailure FailureOf(const DbError& error, bool section_missing, bool server_reached,
                         bool keywords_known) {
  if (error.kind() == DbErrorKind::kLoginRefused) return ConnectFailure::kLoginRefused;
  if (error.sqlstate() == "3D000") return ConnectFailure::kNoDatabase;  // invalid_catalog_name
  if (!error.sqlstate().empty()) return ConnectFailure::kNone;
  if (section_missing) return ConnectFailure::kNoServiceSection;
  if (!server_reached && keywords_known) return ConnectFailure::kServerUnreachable;
  return ConnectFailure::kNone;
}

// A server was reached once libpq has gone past making the connection (or finding the
// address to make it to).
bool ServerReached(PGconn* conn) {
  const ConnStatusType status = PQstatus(conn);
  return status != CONNECTION_STARTED && status != CONNECTION_NEEDED && status != CONNECTION_BAD;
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

void Session::ResetConnectionState() {
  block_open_ = block_dirty_ = explicit_ = explicit_nested_ = tx_fresh_ = false;
  ahead_repair_ = false;
  pending_begin_.clear();
  pending_closes_.clear();
  prepared_.clear();
  prepared_ok_.clear();
  described_.clear();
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
      throw DbError(
          DbErrorKind::kOther, "",
          "definition of service \"" + server_ + "\" not found in " + homes[home_ - 1].service_file,
          ConnectFailure::kNoServiceSection);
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
      ResetConnectionState();
      return;
    }
    PQfinish(idle);
  }

  PGconn* conn = PQconnectStartParams(k.data(), v.data(), 0);
  if (conn == nullptr) throw DbError(DbErrorKind::kOther, "", "out of memory");
  // libpq reports a name it does not find; an empty name names no section.
  const bool section_missing = home_ == 0 && !found && !server_.empty();
  const bool keywords_known = !found || KnownKeywords(section.settings);
  bool server_reached = ServerReached(conn);
  auto fail = [&](const std::string& message) {
    const DbError error = ConnectError(message);
    PQfinish(conn);
    throw DbError(error.kind(), error.sqlstate(), error.what(),
                  FailureOf(error, section_missing, server_reached, keywords_known));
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
    server_reached = server_reached || ServerReached(conn);
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  conn_ = conn;
  pool_key_ = std::move(pool_key);
  ResetConnectionState();
  try {
    ExecControl(kSessionSettings);
  } catch (...) {
    DropConnection();
    throw;
  }
}

void Session::Disconnect() {
  if (conn_ == nullptr) return;
  std::string error;
  std::string sqlstate;
  try {
    DrainPending();
  } catch (const DbError& e) {
    error = e.what();
    sqlstate = e.sqlstate();
  }
  if (conn_ == nullptr) {  // the connection broke meanwhile
    if (!error.empty()) throw DbError(DbErrorKind::kOther, sqlstate, error);
    return;
  }
  LoseAllCursors();
  // A BEGIN or transaction savepoint still waiting to be sent has nothing to end.
  const bool begin_pending = pending_begin_ == "BEGIN";
  const bool savepoint_pending = !pending_begin_.empty() && !begin_pending;
  pending_begin_.clear();
  pending_closes_.clear();
  if (block_open_ && !begin_pending && PQstatus(conn_) == CONNECTION_OK) {
    try {
      if (explicit_nested_) {
        if (!savepoint_pending) ExecControl("ROLLBACK TO SAVEPOINT halvex_transaction");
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
  if (conn != nullptr && ResetForReuse(conn)) {
    internal::ParkIdleConnection(pool_key_, conn);
  } else if (conn != nullptr) {
    PQfinish(conn);
  }
}

pg_conn* Session::ReleaseConnection() {
  outstanding_.clear();
  LoseAllCursors();
  pg_conn* conn = conn_;
  conn_ = nullptr;
  ResetConnectionState();
  if (conn != nullptr && PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
    // Results still on their way make the connection unfit for reuse; ResetForReuse sees it.
    PQexitPipelineMode(conn);
  }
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
  if (explicit_) throw DbError(DbErrorKind::kOther, "", "A transaction is already open");
  if (!block_open_) {
    pending_begin_ = "BEGIN";
    block_open_ = true;
    tx_fresh_ = true;
  } else if (auto_commit_) {
    pending_begin_ = "SAVEPOINT halvex_transaction";
    explicit_nested_ = true;
    tx_fresh_ = true;
  }
  // Without automatic commit an open block is the implicit transaction, which becomes the
  // explicit one.
  explicit_ = true;
}

void Session::Commit() {
  RequireConnected();
  DrainPending();
  RequireConnected();
  if (explicit_nested_) {
    if (pending_begin_.empty()) {
      ExecControl("RELEASE SAVEPOINT halvex_transaction");
    }
    pending_begin_.clear();
    explicit_ = explicit_nested_ = tx_fresh_ = false;
    SettleBlock();
    return;
  }
  // With automatic commit and no transaction of the caller's, an open block only holds
  // cursors: nothing to commit.
  if (!InTransaction()) return;
  explicit_ = tx_fresh_ = false;
  LoseCursors(false);
  pending_closes_.clear();
  block_dirty_ = false;
  if (pending_begin_ == "BEGIN") {  // nothing reached the server
    pending_begin_.clear();
    block_open_ = false;
    return;
  }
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
  RequireConnected();
  if (explicit_nested_) {
    LoseCursors(true);
    if (pending_begin_.empty()) {
      ExecControl("ROLLBACK TO SAVEPOINT halvex_transaction; RELEASE SAVEPOINT halvex_transaction");
    }
    pending_begin_.clear();
    explicit_ = explicit_nested_ = tx_fresh_ = false;
    SettleBlock();
    return;
  }
  if (!InTransaction()) return;
  explicit_ = tx_fresh_ = false;
  LoseCursors(false);
  pending_closes_.clear();
  block_dirty_ = false;
  block_open_ = false;
  if (pending_begin_ == "BEGIN") {
    pending_begin_.clear();
    return;
  }
  ExecControl("ROLLBACK");
}

void Session::LoseCursors(bool only_nested) {
  if (!only_nested) DropAhead();
  std::vector<Cursor*> lost;
  for (Cursor* c : cursors_) {
    if (!only_nested || c->nested_) lost.push_back(c);
  }
  for (Cursor* c : lost) {
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
    ForgetCursor(c);
    ForgetPrefetches(c);
    c->Lose(false);
  }
}

void Session::LoseAllCursors() {
  DropAhead();
  std::vector<Cursor*> lost = std::move(open_cursors_);
  open_cursors_.clear();
  cursors_.clear();
  for (Cursor* c : lost) {
    ForgetPrefetches(c);
    c->Lose(true);
  }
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
  pending_closes_.push_back("CLOSE " + QuoteIdentifier(cursor->portal_));
  SettleBlock();
}

std::unique_ptr<Cursor> Session::OpenCursor(const std::string& portal,
                                            internal::PgResult first_rows) {
  auto cursor = std::make_unique<Cursor>(this, portal, explicit_nested_);
  try {
    cursor->Open(std::move(first_rows));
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
  if (conn_ == nullptr || !block_open_ || !auto_commit_ || explicit_ || !cursors_.empty() ||
      !ahead_.empty()) {
    return;
  }
  // Calls ahead end with the transaction; one that failed must be undone before the COMMIT.
  if (AheadInFlight()) DrainPending();
  DropAhead();
  if (conn_ == nullptr || !block_open_) return;
  block_open_ = false;
  pending_closes_.clear();  // the end of the transaction closes them
  if (!block_dirty_) {
    // Only reading happened: nothing waits for the answer, which is read with the next
    // statement's.
    Outstanding commit;
    if (commit.batch.Add(conn_, "COMMIT") < 0 || !commit.batch.Send(conn_)) {
      ThrowConnectionError("cannot send a statement");
    }
    outstanding_.push_back(std::move(commit));
    return;
  }
  block_dirty_ = false;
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

const char* Session::PreparedName(const std::string& sql, bool* fresh) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    it = prepared_.emplace(sql, "halvex_statement_" + std::to_string(prepared_.size() + 1)).first;
  }
  *fresh = !prepared_ok_[sql];
  return it->second.c_str();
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

void Session::ThrowIfLost(pg_result* error) {
  const char* state = error ? PQresultErrorField(error, PG_DIAG_SQLSTATE) : nullptr;
  if (PQstatus(conn_) != CONNECTION_BAD &&
      (state == nullptr || DbError::KindOf(state) != DbErrorKind::kSessionLost)) {
    return;
  }
  if (error) ThrowResultError(error);
  ThrowConnectionError("the connection to the server was lost");
}

void Session::ThrowConnectionError(const std::string& what) {
  std::string text = OneLine(what + ": " + PQerrorMessage(conn_));
  const bool lost = PQstatus(conn_) == CONNECTION_BAD;
  if (lost) DropConnection();
  throw DbError(lost ? DbErrorKind::kSessionLost : DbErrorKind::kOther, "", text);
}

void Session::LeavePipeline() {
  if (conn_ != nullptr && outstanding_.empty() && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
    PQexitPipelineMode(conn_);
  }
}

void Session::ExecControl(const std::string& sql) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  // Statements joined by "; " go one after another in the same round trip.
  internal::Batch batch;
  for (size_t start = 0; start < sql.size();) {
    size_t end = sql.find("; ", start);
    if (end == std::string::npos) end = sql.size();
    if (batch.Add(conn_, sql.substr(start, end - start)) < 0) {
      ThrowConnectionError("cannot send a statement");
    }
    start = end + 2;
  }
  if (!batch.Send(conn_)) ThrowConnectionError("cannot send a statement");
  batch.Receive(conn_);
  LeavePipeline();
  if (batch.failed() >= 0) ThrowResultError(batch.result(batch.failed()));
}

Session::Plan Session::PlanFor(Access access) const {
  Plan plan;
  plan.access = access;
  const bool needs_block = access == Access::kOpensCursor || explicit_ || !auto_commit_;
  plan.begin = !block_open_ && needs_block;
  if (!block_open_) {
    // A new transaction (or none: the statement commits by itself) holds nothing else.
    plan.first_in_tx = true;
    return plan;
  }
  if (explicit_ || !auto_commit_) {
    plan.first_in_tx = tx_fresh_;
    plan.guard = !tx_fresh_;
    return plan;
  }
  // The block held for cursors.
  plan.guard = block_dirty_ || access == Access::kMayWrite;
  return plan;
}

bool Session::SendPrologue(internal::Batch& batch, Plan& plan) {
  if (!pending_begin_.empty()) {
    if (batch.Add(conn_, pending_begin_) < 0) return false;
    pending_begin_.clear();
  }
  if (plan.begin) {
    if (batch.Add(conn_, "BEGIN") < 0) return false;
    block_open_ = true;
  }
  if (plan.guard && (plan.guard_open = batch.Add(conn_, kStatementSavepoint)) < 0) return false;
  for (const std::string& close : pending_closes_) {
    if (batch.Add(conn_, close) < 0) return false;
  }
  pending_closes_.clear();
  return true;
}

void Session::Settle(internal::Batch& batch, const Plan& plan) {
  const int failed = batch.failed();
  if (failed < 0) {
    if (explicit_ || !auto_commit_) tx_fresh_ = false;
    if (block_open_ && auto_commit_ && !explicit_ && plan.access == Access::kMayWrite) {
      block_dirty_ = true;
    }
    return;
  }
  internal::PgResult error = batch.Take(failed);
  RequireConnected();
  ThrowIfLost(error.get());
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    const bool inside_guard = plan.guard && failed > plan.guard_open &&
                              (plan.guard_release < 0 || failed < plan.guard_release);
    std::string undo_sql;
    if (inside_guard) {
      undo_sql = kUndoStatement;
    } else if (explicit_nested_ && plan.first_in_tx) {
      undo_sql = "ROLLBACK TO SAVEPOINT halvex_transaction";
    } else if ((explicit_ || !auto_commit_) && !plan.first_in_tx) {
      // Work of the caller's transaction came before: it stays failed until Commit (which says
      // so) or Rollback.
    } else {
      undo_sql = "ROLLBACK";
      block_open_ = false;
      block_dirty_ = false;
      pending_closes_.clear();
      LoseCursors(false);
      if (explicit_ && !explicit_nested_) {
        // The failed statement was all of the caller's transaction: it begins again.
        pending_begin_ = "BEGIN";
        block_open_ = true;
      }
    }
    if (!undo_sql.empty() && PQstatus(conn_) == CONNECTION_OK) {
      try {
        ExecControl(undo_sql);
      } catch (const DbError&) {
        // The statement's own error is the one to report.
      }
    }
  } else if (PQtransactionStatus(conn_) == PQTRANS_IDLE && block_open_ && pending_begin_.empty()) {
    // The block ended on the server (its BEGIN failed, or an error ended an implicit one).
    block_open_ = false;
    block_dirty_ = false;
    LoseCursors(false);
  }
  ThrowResultError(error.get());
}

internal::PgResult Session::Run(const Statement& st, Access access, const std::string* fetch,
                                internal::PgResult* fetched) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  Plan plan = PlanFor(access);
  internal::Batch batch;
  if (!SendPrologue(batch, plan) || (plan.main = batch.Add(conn_, st)) < 0 ||
      (fetch != nullptr && (plan.fetch = batch.Add(conn_, *fetch)) < 0) ||
      (plan.guard && (plan.guard_release = batch.Add(conn_, kReleaseStatement)) < 0) ||
      !batch.Send(conn_)) {
    ThrowConnectionError("cannot send a statement");
  }
  batch.Receive(conn_);
  LeavePipeline();
  // A statement prepared on the server stays prepared, whatever became of its transaction.
  if (st.prepared != nullptr && st.prepare) prepared_ok_[st.sql] = !batch.prepare_failed(plan.main);
  Settle(batch, plan);
  if (fetched != nullptr && plan.fetch >= 0) *fetched = batch.Take(plan.fetch);
  return batch.Take(plan.main);
}

void Session::StartPrefetch(Cursor* cursor, const std::string& fetch, int rows) {
  RequireConnected();
  // A failed batch of calls ahead would fail what follows it unread: nothing goes behind them.
  if (!CanReadAhead() || AheadInFlight()) DrainPending();
  RequireConnected();
  Outstanding ahead;
  ahead.kind = Outstanding::Kind::kPrefetch;
  ahead.cursor = cursor;
  ahead.rows = rows;
  ahead.plan = PlanFor(Access::kPlainRead);
  Statement st;
  st.sql = fetch.c_str();
  if (!SendPrologue(ahead.batch, ahead.plan) ||
      (ahead.plan.main = ahead.batch.Add(conn_, st)) < 0 ||
      (ahead.plan.guard &&
       (ahead.plan.guard_release = ahead.batch.Add(conn_, kReleaseStatement)) < 0) ||
      !ahead.batch.Send(conn_)) {
    ThrowConnectionError("cannot send a statement");
  }
  outstanding_.push_back(std::move(ahead));
}

void Session::ForgetPrefetches(Cursor* cursor) {
  for (Outstanding& o : outstanding_) {
    if (o.cursor == cursor) o.cursor = nullptr;
  }
}

void Session::DrainPending() {
  while (!outstanding_.empty() && conn_ != nullptr) DrainOne();
}

void Session::DrainOne() {
  Outstanding o = std::move(outstanding_.front());
  outstanding_.pop_front();
  o.batch.Receive(conn_);
  LeavePipeline();
  switch (o.kind) {
    case Outstanding::Kind::kAheadCalls:
      ReceiveAheadCalls(o);
      return;
    case Outstanding::Kind::kAheadFetches:
      ReceiveAheadFetches(o);
      return;
    case Outstanding::Kind::kAheadRepair:
      ahead_repair_ = false;
      Settle(o.batch, o.plan);
      return;
    case Outstanding::Kind::kControl:
      Settle(o.batch, o.plan);
      return;
    case Outstanding::Kind::kPrefetch:
      break;
  }
  Cursor* cursor = o.cursor;
  Cursor::Ahead arrived;
  arrived.requested = o.rows;
  try {
    Settle(o.batch, o.plan);
    arrived.rows = o.batch.Take(o.plan.main);
  } catch (...) {
    arrived.error = std::current_exception();
  }
  if (cursor == nullptr) return;  // closed meanwhile
  if (cursor->in_flight_ > 0) --cursor->in_flight_;
  // A cursor lost meanwhile (its transaction ended) keeps only the error that ended it.
  if (cursor->session_ != nullptr || arrived.error) cursor->ahead_.push_back(std::move(arrived));
}

// ---- Calls ahead -----------------------------------------------------------------------------
//
// A batch of calls ahead runs under a savepoint of its own, so that a call that fails (or reads
// rows that fail) undoes only the batch: the calls are made anew when they are needed, and the
// failure comes at its own time, not while earlier work is still being done. The savepoint is
// released in the same batch; one failure leaves the transaction failed until it is rolled back
// to it, so what was sent after the failed batch fails too and is made anew as well (only calls
// and fetches ahead are ever sent behind calls ahead).
//
// The first rows of a call's cursor need the cursor's name, which only the call's answer gives:
// their FETCHes go in a second batch, sent as soon as the calls' answers are read. The name
// cannot be told in advance: a procedure may open cursors of its own before or beside the one
// it gives, and a FETCH under a guessed name could take the first rows of another call's cursor.

namespace {

constexpr const char* kAheadSavepoint = "SAVEPOINT halvex_ahead";
constexpr const char* kAheadRelease = "RELEASE SAVEPOINT halvex_ahead";
constexpr const char* kAheadRollback = "ROLLBACK TO SAVEPOINT halvex_ahead";
std::string PortalOf(pg_result* r, int column) {
  if (r == nullptr || PQntuples(r) == 0 || column >= PQnfields(r) || PQgetisnull(r, 0, column)) {
    return std::string();
  }
  return std::string(PQgetvalue(r, 0, column), static_cast<size_t>(PQgetlength(r, 0, column)));
}

}  // namespace

bool Session::AheadInFlight() const {
  for (const Outstanding& o : outstanding_) {
    if (o.kind != Outstanding::Kind::kControl && o.kind != Outstanding::Kind::kPrefetch) {
      return true;
    }
  }
  return false;
}

void Session::QueueAhead(std::shared_ptr<AheadCall> call) {
  ahead_queue_.push_back(std::move(call));
}

void Session::SendAhead() {
  if (ahead_queue_.empty()) return;
  std::vector<std::shared_ptr<AheadCall>> calls = std::move(ahead_queue_);
  ahead_queue_.clear();
  // Only while the transaction held for cursors only reads: there a failure costs nothing but
  // the calls themselves. The calls hold that transaction open as cursors do, until they are
  // taken.
  if (conn_ == nullptr || !CanCallAhead() || ahead_repair_) return;
  // A call already on its way (a look that came again over the same rows) goes once; past the
  // bound, calls are made when they are needed.
  std::erase_if(calls, [this](const std::shared_ptr<AheadCall>& call) {
    return ahead_.size() >= kMaxCallsAhead || FindAhead(call->key) != ahead_.end();
  });
  if (calls.size() > kMaxCallsAhead - ahead_.size()) calls.resize(kMaxCallsAhead - ahead_.size());
  if (calls.empty()) return;

  Outstanding o;
  o.kind = Outstanding::Kind::kAheadCalls;
  bool sent = true;
  if (!block_open_) {
    sent = o.batch.Add(conn_, "BEGIN") >= 0;
    block_open_ = true;
  }
  sent = sent && o.batch.Add(conn_, kAheadSavepoint) >= 0;
  for (const std::string& close : pending_closes_) sent = sent && o.batch.Add(conn_, close) >= 0;
  pending_closes_.clear();
  for (const std::shared_ptr<AheadCall>& call : calls) {
    std::vector<const char*> values;
    for (size_t i = 0; i < call->texts.size(); ++i) {
      values.push_back(call->nulls[i] ? nullptr : call->texts[i].c_str());
    }
    Statement st;
    st.sql = call->sql.c_str();
    st.nparams = static_cast<int>(call->types.size());
    st.types = call->types.data();
    st.values = values.data();
    bool fresh = false;
    st.prepared = PreparedName(call->sql, &fresh);
    st.prepare = fresh;
    // Taken as prepared at once, so that a later batch on its way does not prepare it again;
    // corrected when the answer says otherwise.
    prepared_ok_[call->sql] = true;
    call->call_index = sent ? o.batch.Add(conn_, st) : -1;
    sent = sent && call->call_index >= 0;
    call->fetch_index = -1;
    call->portal.clear();
    call->state = AheadCall::State::kSent;
  }
  sent = sent && o.batch.Add(conn_, kAheadRelease) >= 0 && o.batch.Send(conn_);
  if (!sent) ThrowConnectionError("cannot send a statement");
  for (const std::shared_ptr<AheadCall>& call : calls) ahead_.push_back(call);
  o.calls = std::move(calls);
  outstanding_.push_back(std::move(o));
}

void Session::RepairAhead() {
  if (ahead_repair_ || conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
  ahead_repair_ = true;
  Outstanding repair;
  repair.kind = Outstanding::Kind::kAheadRepair;
  bool sent = true;
  for (const char* sql : {kAheadRollback, kAheadRelease}) {
    sent = sent && repair.batch.Add(conn_, sql) >= 0;
  }
  if (!sent || !repair.batch.Send(conn_)) ThrowConnectionError("cannot send a statement");
  outstanding_.push_back(std::move(repair));
}

void Session::ReceiveAheadCalls(Outstanding& o) {
  const int failed = o.batch.failed();
  // The session ended while the calls were on their way: whatever comes next meets it, with
  // the server's own words, as the call would have met it at its time.
  ThrowIfLost(failed >= 0 ? o.batch.result(failed) : nullptr);
  if (failed >= 0) {
    // The batch is undone, and so is everything its savepoint covers.
    for (const auto& call : o.calls) call->state = AheadCall::State::kFailed;
    // A statement that was to be prepared in the batch and did not get so far is not prepared.
    for (const auto& call : o.calls) {
      if (call->call_index >= 0 && o.batch.prepare_failed(call->call_index)) {
        prepared_ok_[call->sql] = false;
      }
    }
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) RepairAhead();
    return;
  }
  std::vector<std::shared_ptr<AheadCall>> unfetched;
  for (const auto& call : o.calls) {
    call->result = o.batch.Take(call->call_index);
    const std::string portal = PortalOf(call->result.get(), call->portal_column);
    call->portal = portal;
    call->state = AheadCall::State::kCalled;
    if (!portal.empty()) unfetched.push_back(call);
  }
  if (unfetched.empty() || !CanReadAhead() || ahead_repair_) return;
  // The first rows of the cursors the calls opened.
  Outstanding fetches;
  fetches.kind = Outstanding::Kind::kAheadFetches;
  bool sent = fetches.batch.Add(conn_, kAheadSavepoint) >= 0;
  for (const auto& call : unfetched) {
    call->fetch_index =
        sent ? fetches.batch.Add(conn_, Cursor::FetchSql(call->portal, Cursor::FirstBatchRows()))
             : -1;
    sent = sent && call->fetch_index >= 0;
    call->state = AheadCall::State::kFetching;
  }
  sent = sent && fetches.batch.Add(conn_, kAheadRelease) >= 0 && fetches.batch.Send(conn_);
  if (!sent) ThrowConnectionError("cannot send a statement");
  fetches.calls = std::move(unfetched);
  outstanding_.push_back(std::move(fetches));
}

void Session::ReceiveAheadFetches(Outstanding& o) {
  const int failed = o.batch.failed();
  ThrowIfLost(failed >= 0 ? o.batch.result(failed) : nullptr);
  for (const auto& call : o.calls) {
    if (failed < 0 || call->fetch_index < failed) {
      call->first_rows = o.batch.Take(call->fetch_index);
      call->state = AheadCall::State::kDone;
    } else if (call->fetch_index == failed) {
      call->state = AheadCall::State::kFailed;  // its cursor failed: it is called anew
    } else {
      call->state = AheadCall::State::kCalled;  // not read: its cursor is as it was
    }
  }
  if (failed >= 0 && PQtransactionStatus(conn_) == PQTRANS_INERROR) RepairAhead();
}

std::deque<std::shared_ptr<Session::AheadCall>>::iterator Session::FindAhead(
    const std::string& key) {
  return std::find_if(ahead_.begin(), ahead_.end(),
                      [&key](const std::shared_ptr<AheadCall>& c) { return c->key == key; });
}

bool Session::TakeAhead(const std::string& key, internal::PgResult* result,
                        internal::PgResult* first_rows) {
  auto it = FindAhead(key);
  if (it == ahead_.end()) return false;
  std::shared_ptr<AheadCall> call = std::move(*it);
  ahead_.erase(it);
  while ((call->state == AheadCall::State::kSent || call->state == AheadCall::State::kFetching) &&
         !outstanding_.empty() && conn_ != nullptr) {
    DrainOne();
  }
  if (call->state != AheadCall::State::kDone && call->state != AheadCall::State::kCalled) {
    return false;
  }
  // A failed batch behind it is undone before anything else is sent.
  if (ahead_repair_) DrainPending();
  if (conn_ == nullptr) return false;
  *result = std::move(call->result);
  *first_rows = std::move(call->first_rows);
  return true;
}

void Session::CancelAhead() {
  if (ahead_.empty() && ahead_queue_.empty()) return;
  ahead_queue_.clear();
  if (conn_ == nullptr) return;
  // What is on its way is read first, so that the cursors the calls opened are known and closed
  // with the next statement, unless the end of the transaction closes them sooner.
  if (AheadInFlight()) DrainPending();
  for (const auto& call : ahead_) {
    if (!call->portal.empty() &&
        (call->state == AheadCall::State::kCalled || call->state == AheadCall::State::kDone)) {
      pending_closes_.push_back("CLOSE " + QuoteIdentifier(call->portal));
    }
  }
  DropAhead();
  SettleBlock();
}

void Session::DropAhead() {
  for (const auto& call : ahead_) call->state = AheadCall::State::kFailed;
  ahead_.clear();
  ahead_queue_.clear();
}

}  // namespace halvex::platform::db
