// A database session: one connection to a PostgreSQL server, named by a server (service) name
// of a client home (client_homes.h), with a user name and password.
//
// Transactions. With automatic commit (the default) every call commits by itself. PostgreSQL
// closes cursors at the end of a transaction, so a call that opens a cursor first opens a
// transaction that stays open while any cursor of the session is open; calls made meanwhile run
// inside it and are committed when the last cursor is closed (or has been read to its end) or
// when the session disconnects. StartTransaction opens an explicit transaction (a savepoint
// when cursors hold one open already); Commit and Rollback end it. Without automatic commit the
// first call opens a transaction that lasts until Commit or Rollback.
//
// Inside a transaction a failing statement undoes only itself, so the transaction stays usable
// after an error: the first statement of a transaction is undone with the transaction (which
// is begun again), every later one runs under a savepoint in the same round trip. One
// exception: in the transaction held only for cursors, while it has run nothing but reading
// (cursors opened, read and closed, package variables), a failing reading statement runs
// without a savepoint and ends that transaction, so every cursor then open is lost (Lost());
// cursors read to their end keep their rows.
// Commit and Rollback close the cursors of the transaction they end (cursors read to their end
// keep their rows); without a transaction of the caller's they do nothing, so cursors stay
// open. Disconnect closes every cursor, also those read to their end, rolls back an explicit
// transaction and commits the work held open for cursors.
//
// Round trips. Statements travel in batches (libpq's pipeline mode): what only needs to reach
// the server before the next statement (BEGIN, the CLOSE of a cursor read to its end, the
// COMMIT of the transaction held for cursors once none is open) goes with that statement, and
// a call's statement is prepared once per connection and run by name afterwards. So a call
// costs one round trip, and reading a cursor one more per batch of rows.
//
// Text given for a date parameter is read day first ("14.06.2012"; DateStyle ISO, DMY).
//
// Connections are reused: Disconnect resets the connection and keeps it idle for a while, and
// a later Connect with the same settings, user and password takes it after checking it, so a
// session always starts as on a new connection, without cursors, transaction or settings of an
// earlier one (connection_pool.h has the rules and limits).
//
// Threads: one thread at a time per session and its components. The session must outlive the
// stored procedures, packages and queries that use it.
//
// Inside, the session is made of parts, each in a file of its own: connection_setup.h (logging in
// and reusing connections), transaction_state.h, batch_plan.h (the layout of one batch and
// what its failure undoes), in_flight.h (batches on their way: prefetches and what else is
// read later) and calls_ahead.h. Stored procedures, packages, queries and cursors use the
// session through session_link.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/database/batch_plan.h"
#include "platform/database/calls_ahead.h"
#include "platform/database/connection_setup.h"
#include "platform/database/in_flight.h"
#include "platform/database/pg_handles.h"
#include "platform/database/session_link.h"
#include "platform/database/transaction_state.h"

struct pg_conn;

namespace halvex::platform::db {

class Cursor;

class Session final : private internal::SessionLink {
 public:
  Session();
  ~Session();  // disconnects; errors are dropped
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connection settings, used by the next Connect.
  void SetServer(std::string name) { login_.server = std::move(name); }
  const std::string& Server() const { return login_.server; }
  // 0: libpq's default service lookup; n: the n-th home of ClientHomes().
  void SetHome(int home) { login_.home = home; }
  int Home() const { return login_.home; }
  void SetUsername(std::string user) { login_.username = std::move(user); }
  const std::string& Username() const { return login_.username; }
  void SetPassword(std::string password) { login_.password = std::move(password); }

  void SetAutoCommit(bool on) { tx_.SetAutoCommit(on); }
  bool AutoCommit() const { return tx_.AutoCommit(); }

  // Connects when not connected. Throws DbError: kLoginRefused when the server refuses the
  // user name or password, kOther for everything else (unknown server name, server down).
  void Connect();
  // Closes cursors, ends transactions (see above) and the connection. Throws DbError when the
  // transaction cannot be ended; the session is disconnected all the same.
  void Disconnect();
  bool Connected() const { return conn_ != nullptr; }

  // REQUIRES: Connected(). Throws DbError (also when a transaction is already open).
  void StartTransaction();
  // Commit without an open transaction does nothing. A transaction that an error has spoiled is
  // rolled back and reported as an error, never as committed.
  void Commit();
  void Rollback();
  // True while an explicit transaction is open, or, without automatic commit, while the
  // implicit one is.
  bool InTransaction() const { return tx_.InTransaction(); }

  // Sends the calls queued by StoredProc::ExecuteAhead, all in one round trip; nothing waits
  // for them. Calls queued while the session cannot take calls ahead (see ExecuteAhead) are
  // dropped: the Execute that needs them calls anew.
  void SendAhead();
  // Ends the calls sent ahead that no Execute has taken (the work that was to take them ended
  // another way): their cursors are closed, and the transaction held for them ends when no
  // cursor holds it. Throws DbError when the session was lost meanwhile.
  void CancelAhead();

  // Inside the database layer: what stored procedures, packages, queries and cursors use.
  internal::SessionLink& Link() { return *this; }

 private:
  // ---- internal::SessionLink ----
  void RequireConnected() const override;
  internal::PgResult Run(const internal::Statement& st, internal::Access access,
                         const std::string* fetch, internal::PgResult* fetched) override;
  const char* PreparedName(const std::string& sql, bool* fresh) override;
  std::shared_ptr<pg_result>& Described(const std::string& function_sql) override;
  void ForgetDescribed(const std::string& function_sql) override;
  std::string NextPortalName() override;
  std::unique_ptr<Cursor> OpenCursor(const std::string& portal,
                                     internal::PgResult first_rows) override;
  void RegisterCursor(Cursor* cursor) override;
  void ForgetCursor(Cursor* cursor) override;
  void ReleaseCursor(Cursor* cursor) override;
  void SettleBlock() override;
  bool CanReadAhead() const override { return tx_.CanReadAhead(); }
  void StartPrefetch(Cursor* cursor, const std::string& fetch, int rows) override;
  void ForgetPrefetches(Cursor* cursor) override { in_flight_.ForgetCursor(cursor); }
  void DrainPending() override;
  void QueueAhead(std::shared_ptr<internal::AheadCall> call) override;
  pg_result* AheadRows(const std::string& key) override { return calls_ahead_.FirstRows(key); }
  bool TakeAhead(const std::string& key, internal::PgResult* result,
                 internal::PgResult* first_rows) override;

  // After a batch has come back: undoes what its failure left (statement savepoint, the
  // transaction, the block held for cursors) and throws the first error. Nothing on success
  // but the bookkeeping of the transaction.
  void Settle(internal::Batch& batch, const internal::BatchPlan& plan);
  // A failed batch left the transaction failed: undoes what the plan says.
  void UndoFailure(const internal::BatchPlan& plan, int failed);
  // Reads the oldest batch on its way.
  void DrainOne();
  // A FETCH ahead has come back: its rows (or its error) go to its cursor.
  void DeliverPrefetch(internal::InFlightBatch& arrived);
  void ReceiveAheadCalls(internal::InFlightBatch& batch);
  void ReceiveAheadFetches(internal::InFlightBatch& batch);
  // A batch of calls or fetches ahead failed under its savepoint: undo it once what was sent
  // after it has come back (it failed with it).
  void RepairAhead();
  void LeavePipeline();
  // The caller's transaction commits or rolls back (see Commit, Rollback); EndNested when it is
  // a savepoint inside the block held for cursors.
  void EndTransaction(bool commit);
  void EndNested(bool commit);
  // Disconnect: ends the transaction open on the server as the rules say.
  void EndTransactionForDisconnect(bool savepoint_pending);

  // One statement outside the rules above (transaction control). Throws DbError.
  void ExecControl(const std::string& sql);
  [[noreturn]] void ThrowResultError(pg_result* res);
  [[noreturn]] void ThrowConnectionError(const std::string& what);
  // Throws kSessionLost (with the server's error, the failed statement's result, when there is
  // one) when the connection is gone or the server ended the session.
  void ThrowIfLost(pg_result* error);
  // Transaction end: the cursors whose server side it closes (only those of the inner
  // transaction with only_nested).
  void LoseCursors(bool only_nested);
  // Session end: every cursor, also those read to their end.
  void LoseAllCursors();
  // Gives up the connection (the caller owns it) and forgets cursors and transactions.
  pg_conn* ReleaseConnection();
  void DropConnection();
  void ResetConnectionState();

  internal::LoginSettings login_;
  internal::TransactionState tx_;

  pg_conn* conn_ = nullptr;
  std::string pool_key_;                     // the login the connection was made with
  std::vector<std::string> pending_closes_;  // portals to close with the next batch
  std::vector<Cursor*> cursors_;             // cursors whose server side is open
  std::vector<Cursor*> open_cursors_;        // every open cursor, also those read to their end
  internal::InFlight in_flight_;
  internal::CallsAhead calls_ahead_;
  uint64_t portal_counter_ = 0;
  internal::PreparedStatements prepared_;
  // The server's description of each function called (StoredProc::Prepare), by its SQL name.
  std::unordered_map<std::string, std::shared_ptr<pg_result>> described_;
};

}  // namespace halvex::platform::db
