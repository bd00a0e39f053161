#include "platform/database/session.h"

#include <libpq-fe.h>

#include <algorithm>
#include <exception>

#include "platform/database/cursor.h"
#include "platform/database/db_error.h"
#include "platform/database/names.h"

namespace halvex::platform::db {
namespace internal {

void PgResultDeleter::operator()(pg_result* r) const { PQclear(r); }

}  // namespace internal

using internal::Access;
using internal::BatchPlan;
using internal::InFlightBatch;
using internal::OneLine;
using internal::PgResult;

namespace {

[[noreturn]] void ThrowRolledBack() {
  throw DbError(DbErrorKind::kOther, "25P02",
                "The transaction failed earlier and has been rolled back");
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

// ---- Connection ----------------------------------------------------------------------------

void Session::ResetConnectionState() {
  tx_.EndBlock();
  calls_ahead_.Reset();
  pending_closes_.clear();
  prepared_.Clear();
  described_.clear();
}

void Session::Connect() {
  if (conn_ != nullptr) return;
  internal::OpenedConnection opened = internal::OpenConnection(login_);
  conn_ = opened.conn;
  pool_key_ = std::move(opened.pool_key);
  ResetConnectionState();
  if (!opened.fresh) return;
  try {
    ExecControl(internal::kSessionSettings);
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
  const bool begin_pending = tx_.BeginPending();
  const bool savepoint_pending = tx_.OpeningPending() && !begin_pending;
  tx_.DropOpening();
  pending_closes_.clear();
  if (tx_.BlockOpen() && !begin_pending && PQstatus(conn_) == CONNECTION_OK) {
    try {
      EndTransactionForDisconnect(savepoint_pending);
    } catch (const DbError& e) {
      error = e.what();
      sqlstate = e.sqlstate();
    }
  }
  if (!error.empty()) {
    DropConnection();
    throw DbError(DbErrorKind::kOther, sqlstate, error);
  }
  if (pg_conn* conn = ReleaseConnection()) internal::ReturnConnection(conn, pool_key_);
}

void Session::EndTransactionForDisconnect(bool savepoint_pending) {
  if (tx_.Nested()) {
    if (!savepoint_pending) ExecControl(internal::kUndoToTransactionSavepoint);
    ExecControl("COMMIT");
  } else if (tx_.CallersRules()) {
    ExecControl("ROLLBACK");
  } else {
    ExecControl("COMMIT");
  }
}

pg_conn* Session::ReleaseConnection() {
  in_flight_.Clear();
  LoseAllCursors();
  pg_conn* conn = conn_;
  conn_ = nullptr;
  ResetConnectionState();
  if (conn != nullptr && PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
    // Results still on their way make the connection unfit for reuse; ReturnConnection sees it.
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

// ---- Transactions --------------------------------------------------------------------------

void Session::StartTransaction() {
  RequireConnected();
  if (tx_.Explicit()) throw DbError(DbErrorKind::kOther, "", "A transaction is already open");
  tx_.StartExplicit();
}

void Session::EndNested(bool commit) {
  if (!commit) LoseCursors(true);
  if (!tx_.OpeningPending()) {
    ExecControl(commit ? std::string(internal::kReleaseTransactionSavepoint)
                       : std::string(internal::kUndoToTransactionSavepoint) + "; " +
                             internal::kReleaseTransactionSavepoint);
  }
  tx_.EndNested();
  SettleBlock();
}

void Session::Commit() { EndTransaction(true); }

void Session::Rollback() { EndTransaction(false); }

void Session::EndTransaction(bool commit) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  if (tx_.Nested()) {
    EndNested(commit);
    return;
  }
  // With automatic commit and no transaction of the caller's, an open block only holds
  // cursors: nothing to end.
  if (!InTransaction()) return;
  const bool reached_server = !tx_.BeginPending();
  LoseCursors(false);
  pending_closes_.clear();
  tx_.EndBlock();
  if (!reached_server) return;
  if (commit && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    // COMMIT would answer with a quiet ROLLBACK; say so instead.
    ExecControl("ROLLBACK");
    ThrowRolledBack();
  }
  ExecControl(commit ? "COMMIT" : "ROLLBACK");
}

void Session::SettleBlock() {
  if (conn_ == nullptr || !tx_.HeldForCursors() || !cursors_.empty() || !calls_ahead_.NoneSent()) {
    return;
  }
  // Calls ahead end with the transaction; one that failed must be undone before the COMMIT.
  if (in_flight_.CarriesCallsAhead()) DrainPending();
  calls_ahead_.Drop();
  if (conn_ == nullptr || !tx_.BlockOpen()) return;
  const bool written = tx_.Written();
  tx_.EndBlock();
  pending_closes_.clear();  // the end of the transaction closes them
  if (!written) {
    // Only reading happened: nothing waits for the answer, which is read with the next
    // statement's.
    InFlightBatch commit;
    if (commit.batch.Add(conn_, "COMMIT") < 0 || !commit.batch.Send(conn_)) {
      ThrowConnectionError("cannot send a statement");
    }
    in_flight_.Push(std::move(commit));
    return;
  }
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    ExecControl("ROLLBACK");
    ThrowRolledBack();
  }
  ExecControl("COMMIT");
}

// ---- Cursors -------------------------------------------------------------------------------

void Session::LoseCursors(bool only_nested) {
  if (!only_nested) calls_ahead_.Drop();
  std::vector<Cursor*> lost;
  for (Cursor* c : cursors_) {
    if (!only_nested || c->Nested()) lost.push_back(c);
  }
  for (Cursor* c : lost) {
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
    ForgetCursor(c);
    ForgetPrefetches(c);
    c->Lose(false);
  }
}

void Session::LoseAllCursors() {
  calls_ahead_.Drop();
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
  pending_closes_.push_back("CLOSE " + QuoteIdentifier(cursor->Portal()));
  SettleBlock();
}

std::unique_ptr<Cursor> Session::OpenCursor(const std::string& portal, PgResult first_rows) {
  auto cursor = std::make_unique<Cursor>(&Link(), portal, tx_.Nested());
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

std::string Session::NextPortalName() {
  return "halvex_cursor_" + std::to_string(++portal_counter_);
}

// ---- Statements ----------------------------------------------------------------------------

const char* Session::PreparedName(const std::string& sql, bool* fresh) {
  return prepared_.NameFor(sql, fresh);
}

std::shared_ptr<pg_result>& Session::Described(const std::string& function_sql) {
  return described_[function_sql];
}

void Session::ForgetDescribed(const std::string& function_sql) { described_.erase(function_sql); }

PgResult Session::Run(const internal::Statement& st, Access access, const std::string* fetch,
                      PgResult* fetched) {
  RequireConnected();
  DrainPending();
  RequireConnected();
  BatchPlan plan = internal::PlanFor(tx_, access);
  internal::Batch batch;
  if (!internal::SendStatement(conn_, batch, plan, tx_, pending_closes_, st, fetch)) {
    ThrowConnectionError("cannot send a statement");
  }
  batch.Receive(conn_);
  LeavePipeline();
  // A statement prepared on the server stays prepared, whatever became of its transaction.
  if (st.prepared != nullptr && st.prepare) {
    prepared_.SetPrepared(st.sql, !batch.prepare_failed(plan.main));
  }
  Settle(batch, plan);
  if (fetched != nullptr && plan.fetch >= 0) *fetched = batch.Take(plan.fetch);
  return batch.Take(plan.main);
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

void Session::Settle(internal::Batch& batch, const BatchPlan& plan) {
  const int failed = batch.failed();
  if (failed < 0) {
    tx_.Succeeded(plan.access);
    return;
  }
  PgResult error = batch.Take(failed);
  RequireConnected();
  ThrowIfLost(error.get());
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    UndoFailure(plan, failed);
  } else if (PQtransactionStatus(conn_) == PQTRANS_IDLE && tx_.BlockOpen() &&
             !tx_.OpeningPending()) {
    // The block ended on the server (its BEGIN failed, or an error ended an implicit one).
    tx_.BlockEndedByServer();
    LoseCursors(false);
  }
  ThrowResultError(error.get());
}

void Session::UndoFailure(const BatchPlan& plan, int failed) {
  const internal::Undo undo = internal::UndoFor(plan, failed, tx_);
  if (undo == internal::Undo::kTransaction) {
    if (tx_.Explicit()) {
      // The failed statement was all of the caller's transaction: it begins again.
      tx_.BeginExplicitAgain();
    } else {
      tx_.EndBlock();
    }
    pending_closes_.clear();
    LoseCursors(false);
  }
  const std::string undo_sql = internal::UndoSql(undo);
  if (undo_sql.empty() || PQstatus(conn_) != CONNECTION_OK) return;
  try {
    ExecControl(undo_sql);
  } catch (const DbError&) {
    // The statement's own error is the one to report.
  }
}

void Session::LeavePipeline() {
  if (conn_ != nullptr && in_flight_.empty() && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
    PQexitPipelineMode(conn_);
  }
}

// ---- Errors --------------------------------------------------------------------------------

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

// ---- Batches on their way: prefetches, the COMMIT sent ahead, calls ahead ------------------

void Session::StartPrefetch(Cursor* cursor, const std::string& fetch, int rows) {
  RequireConnected();
  // A failed batch of calls ahead would fail what follows it unread: nothing goes behind them.
  if (!CanReadAhead() || in_flight_.CarriesCallsAhead()) DrainPending();
  RequireConnected();
  InFlightBatch ahead;
  if (!internal::QueuePrefetch(conn_, cursor, fetch, rows, tx_, pending_closes_, ahead)) {
    ThrowConnectionError("cannot send a statement");
  }
  in_flight_.Push(std::move(ahead));
}

void Session::DrainPending() {
  while (!in_flight_.empty() && conn_ != nullptr) DrainOne();
}

void Session::DrainOne() {
  InFlightBatch o = in_flight_.PopOldest();
  o.batch.Receive(conn_);
  LeavePipeline();
  switch (o.kind) {
    case InFlightBatch::Kind::kAheadCalls:
      ReceiveAheadCalls(o);
      return;
    case InFlightBatch::Kind::kAheadFetches:
      ReceiveAheadFetches(o);
      return;
    case InFlightBatch::Kind::kAheadRepair:
      calls_ahead_.Repaired();
      Settle(o.batch, o.plan);
      return;
    case InFlightBatch::Kind::kControl:
      Settle(o.batch, o.plan);
      return;
    case InFlightBatch::Kind::kPrefetch:
      DeliverPrefetch(o);
      return;
  }
}

void Session::DeliverPrefetch(InFlightBatch& arrived) {
  Cursor::Ahead rows;
  rows.requested = arrived.rows;
  try {
    Settle(arrived.batch, arrived.plan);
    rows.rows = arrived.batch.Take(arrived.plan.main);
  } catch (...) {
    rows.error = std::current_exception();
  }
  if (arrived.cursor != nullptr) arrived.cursor->PrefetchArrived(std::move(rows));
}

void Session::QueueAhead(std::shared_ptr<internal::AheadCall> call) {
  calls_ahead_.Queue(std::move(call));
}

void Session::SendAhead() {
  if (calls_ahead_.None()) return;
  std::vector<std::shared_ptr<internal::AheadCall>> calls = calls_ahead_.TakeQueued();
  // Only while the transaction held for cursors only reads: there a failure costs nothing but
  // the calls themselves. The calls hold that transaction open as cursors do, until they are
  // taken.
  if (conn_ == nullptr || !tx_.CanCallAhead() || calls_ahead_.Repairing()) return;
  if (calls.empty()) return;
  InFlightBatch batch;
  if (!calls_ahead_.QueueCalls(conn_, calls, tx_, pending_closes_, prepared_, batch)) {
    ThrowConnectionError("cannot send a statement");
  }
  in_flight_.Push(std::move(batch));
}

void Session::RepairAhead() {
  if (calls_ahead_.Repairing() || conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
  InFlightBatch repair;
  if (!calls_ahead_.QueueRepair(conn_, repair)) ThrowConnectionError("cannot send a statement");
  in_flight_.Push(std::move(repair));
}

void Session::ReceiveAheadCalls(InFlightBatch& batch) {
  const int failed = batch.batch.failed();
  // The session ended while the calls were on their way: whatever comes next meets it, with
  // the server's own words, as the call would have met it at its time.
  ThrowIfLost(failed >= 0 ? batch.batch.result(failed) : nullptr);
  std::vector<std::shared_ptr<internal::AheadCall>> unfetched;
  if (!calls_ahead_.CallsAnswered(batch, prepared_, &unfetched)) {
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) RepairAhead();
    return;
  }
  if (unfetched.empty() || !CanReadAhead() || calls_ahead_.Repairing()) return;
  // The first rows of the cursors the calls opened.
  InFlightBatch fetches;
  if (!internal::CallsAhead::QueueFetches(conn_, std::move(unfetched), fetches)) {
    ThrowConnectionError("cannot send a statement");
  }
  in_flight_.Push(std::move(fetches));
}

void Session::ReceiveAheadFetches(InFlightBatch& batch) {
  const int failed = batch.batch.failed();
  ThrowIfLost(failed >= 0 ? batch.batch.result(failed) : nullptr);
  if (!internal::CallsAhead::FetchesAnswered(batch) &&
      PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    RepairAhead();
  }
}

bool Session::TakeAhead(const std::string& key, PgResult* result, PgResult* first_rows) {
  std::shared_ptr<internal::AheadCall> call = calls_ahead_.Take(key);
  if (call == nullptr) return false;
  while (call->Waiting() && !in_flight_.empty() && conn_ != nullptr) DrainOne();
  if (!call->Answered()) return false;
  // A failed batch behind it is undone before anything else is sent.
  if (calls_ahead_.Repairing()) DrainPending();
  if (conn_ == nullptr) return false;
  *result = std::move(call->result);
  *first_rows = std::move(call->first_rows);
  return true;
}

void Session::CancelAhead() {
  if (calls_ahead_.None()) return;
  calls_ahead_.DropQueued();
  if (conn_ == nullptr) return;
  // What is on its way is read first, so that the cursors the calls opened are known and closed
  // with the next statement, unless the end of the transaction closes them sooner.
  if (in_flight_.CarriesCallsAhead()) DrainPending();
  for (std::string& close : calls_ahead_.CloseStatements()) {
    pending_closes_.push_back(std::move(close));
  }
  calls_ahead_.Drop();
  SettleBlock();
}

}  // namespace halvex::platform::db
