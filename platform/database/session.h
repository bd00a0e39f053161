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
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/database/pg_handles.h"
#include "platform/database/pipeline.h"

struct pg_conn;

namespace halvex::platform::db {

class Cursor;

class Session {
 public:
  Session();
  ~Session();  // disconnects; errors are dropped
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connection settings, used by the next Connect.
  void SetServer(std::string name) { server_ = std::move(name); }
  const std::string& Server() const { return server_; }
  // 0: libpq's default service lookup; n: the n-th home of ClientHomes().
  void SetHome(int home) { home_ = home; }
  int Home() const { return home_; }
  void SetUsername(std::string user) { username_ = std::move(user); }
  const std::string& Username() const { return username_; }
  void SetPassword(std::string password) { password_ = std::move(password); }

  void SetAutoCommit(bool on) { auto_commit_ = on; }
  bool AutoCommit() const { return auto_commit_; }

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
  bool InTransaction() const { return explicit_ || (!auto_commit_ && block_open_); }

  // Sends the calls queued by StoredProc::ExecuteAhead, all in one round trip; nothing waits
  // for them. Calls queued while the session cannot take calls ahead (see ExecuteAhead) are
  // dropped: the Execute that needs them calls anew.
  void SendAhead();
  // Ends the calls sent ahead that no Execute has taken (the work that was to take them ended
  // another way): their cursors are closed, and the transaction held for them ends when no
  // cursor holds it. Throws DbError when the session was lost meanwhile.
  void CancelAhead();

 private:
  friend class Cursor;
  friend class StoredProc;
  friend class Package;
  friend class Query;

  using Statement = internal::Statement;

  // What a statement does, for the transaction rules: it opens a cursor for reading (a
  // procedure with a cursor output, a query), it reads without calling a procedure (FETCH, the
  // catalogue), it only reads (a package variable), or it may write (any other call).
  enum class Access { kOpensCursor, kPlainRead, kReads, kMayWrite };

  // Runs a statement under the transaction rules above, together with whatever waits to be
  // sent before it, in one round trip. With `fetch`, that FETCH (of the cursor the statement
  // opens) goes in the same round trip and *fetched receives its rows. Throws DbError: the
  // first error of the statement or of the fetch.
  internal::PgResult Run(const Statement& st, Access access, const std::string* fetch = nullptr,
                         internal::PgResult* fetched = nullptr);
  // Takes over the portal that the last statement opened; first_rows: its first batch, when it
  // came with the statement. When reading the first batch fails the cursor is dropped and the
  // transaction held for cursors settled before the error goes on to the caller.
  std::unique_ptr<Cursor> OpenCursor(const std::string& portal, internal::PgResult first_rows);
  void RegisterCursor(Cursor* cursor);
  // The cursor is closed (or failed): the session no longer needs to close it at its end.
  void ForgetCursor(Cursor* cursor);
  // Drops the server side of a cursor: its CLOSE goes with the next statement (or the COMMIT
  // of the transaction held for it, when it was the last one).
  void ReleaseCursor(Cursor* cursor);
  // The transaction held for cursors ends once none is open any more. Its COMMIT is sent at
  // once, so that the locks of what it read go at once; when it only read, its answer is read
  // with the next statement's.
  void SettleBlock();
  std::string NextPortalName();
  // The name of a prepared statement for sql on this connection; *fresh is true when it has to
  // be prepared first (the name is taken as prepared once a statement using it succeeded).
  const char* PreparedName(const std::string& sql, bool* fresh);

  // How one batch is laid out and what its failure undoes.
  struct Plan {
    bool begin = false;        // the batch opens the transaction block
    bool guard = false;        // a statement savepoint surrounds the statement
    bool first_in_tx = false;  // the statement is the first of its transaction: undone with it
    Access access = Access::kReads;
    int main = -1;        // index of the caller's statement
    int fetch = -1;       // index of the FETCH that goes with it
    int guard_open = -1;  // indices of the statement savepoint and its release
    int guard_release = -1;
  };
  // Queues what waits to be sent and the statement of the plan (without the statement itself).
  bool SendPrologue(internal::Batch& batch, Plan& plan);
  Plan PlanFor(Access access) const;
  // After a batch has come back: undoes what its failure left (statement savepoint, the
  // transaction, the block held for cursors) and throws the first error. Nothing on success
  // but the bookkeeping of the transaction.
  void Settle(internal::Batch& batch, const Plan& plan);
  // ---- Calls ahead (StoredProc::ExecuteAhead) ----
  // A call sent before it is needed, until an Execute takes it or its transaction ends.
  struct AheadCall {
    std::string key;  // the call's statement and input values, which an Execute must match
    std::string sql;
    std::vector<unsigned> types;
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    int portal_column = 0;  // the result column naming the cursor
    enum class State { kQueued, kSent, kCalled, kFetching, kDone, kFailed } state = State::kQueued;
    int call_index = -1;            // in the batch on its way
    int fetch_index = -1;           // of the FETCH of its first rows in the batch on its way
    std::string portal;             // the name of the cursor the call opened
    internal::PgResult result;      // the call's row: outputs and the cursor's name
    internal::PgResult first_rows;  // the cursor's first rows
  };
  // A batch on its way, read before the next statement (or, for calls ahead, when a call is
  // taken): a FETCH ahead of need, the COMMIT of the block held for cursors, calls ahead and the
  // FETCHes of their first rows, the undoing of a failed batch ahead.
  struct Outstanding {
    enum class Kind { kControl, kPrefetch, kAheadCalls, kAheadFetches, kAheadRepair };
    Kind kind = Kind::kControl;
    internal::Batch batch;
    Plan plan;
    Cursor* cursor = nullptr;  // kPrefetch: its cursor, unless it was closed meanwhile
    int rows = 0;              // ... rows asked for
    std::vector<std::shared_ptr<AheadCall>> calls;  // kAheadCalls, kAheadFetches
  };

  // Queues a call ahead; SendAhead sends it.
  void QueueAhead(std::shared_ptr<AheadCall> call);
  // Takes the call ahead of that key, waiting for what is on its way for it: true with its row
  // and (when they have come) the first rows of its cursor; false when there is none or it
  // failed (the caller then calls anew and meets the failure, if any, itself).
  bool TakeAhead(const std::string& key, internal::PgResult* result,
                 internal::PgResult* first_rows);
  // The transaction ended: the cursors of the calls ahead went with it.
  void DropAhead();
  std::deque<std::shared_ptr<AheadCall>>::iterator FindAhead(const std::string& key);
  // At most this many calls ahead are on their way or answered and not yet taken.
  static constexpr size_t kMaxCallsAhead = 1024;
  bool AheadInFlight() const;
  void ReceiveAheadCalls(Outstanding& o);
  void ReceiveAheadFetches(Outstanding& o);
  // A batch of calls or fetches ahead failed under its savepoint: undo it once what was sent
  // after it has come back (it failed with it).
  void RepairAhead();
  // Reads the oldest batch on its way.
  void DrainOne();

  // Sends a FETCH of `rows` rows of cursor ahead of need; its result is read before the
  // session's next statement (DrainPending), so the server makes the next batch while the
  // caller reads this one. While CanReadAhead, earlier batches on their way are not waited for.
  void StartPrefetch(Cursor* cursor, const std::string& fetch, int rows);
  // The transaction held for cursors has only read: batches may follow each other unread, since
  // a failure among them ends the transaction and every cursor anyway.
  bool CanReadAhead() const { return block_open_ && auto_commit_ && !explicit_ && !block_dirty_; }
  // Calls may go ahead: automatic commit, no transaction of the caller's, and the transaction
  // held for cursors (open or not yet) has only read.
  bool CanCallAhead() const { return auto_commit_ && !explicit_ && !block_dirty_; }
  // The cursor is closed: what is on its way for it is dropped when it comes.
  void ForgetPrefetches(Cursor* cursor);
  // Reads what is on its way (FETCHes ahead, a COMMIT). Throws DbError when a COMMIT failed; a
  // failed FETCH goes to its cursor.
  void DrainPending();
  void LeavePipeline();

  void RequireConnected() const;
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

  std::string server_;
  int home_ = 0;
  std::string username_;
  std::string password_;
  bool auto_commit_ = true;

  pg_conn* conn_ = nullptr;
  std::string pool_key_;      // the login the connection was made with (connection_pool.h)
  bool block_open_ = false;   // a transaction block of ours is open (or opens with the next batch)
  bool block_dirty_ = false;  // the block held for cursors ran a statement that may write
  bool explicit_ = false;     // StartTransaction was called and not ended
  bool explicit_nested_ = false;  // ... as a savepoint inside the block held for cursors
  bool tx_fresh_ = false;         // the caller's transaction has run no statement yet
  std::string pending_begin_;     // BEGIN or the transaction savepoint, sent with the next batch
  std::vector<std::string> pending_closes_;  // portals to close with the next batch
  std::vector<Cursor*> cursors_;             // cursors whose server side is open
  std::vector<Cursor*> open_cursors_;        // every open cursor, also those read to their end
  std::deque<Outstanding> outstanding_;
  std::vector<std::shared_ptr<AheadCall>> ahead_queue_;  // queued, not sent
  std::deque<std::shared_ptr<AheadCall>> ahead_;         // sent, not taken
  bool ahead_repair_ = false;  // a batch ahead failed; its undoing is on its way
  uint64_t portal_counter_ = 0;
  std::unordered_map<std::string, std::string> prepared_;  // SQL -> prepared statement name
  std::unordered_map<std::string, bool> prepared_ok_;      // ... known to the server
  // The server's description of each function called (StoredProc::Prepare), by its SQL name.
  std::unordered_map<std::string, std::shared_ptr<pg_result>> described_;
};

}  // namespace halvex::platform::db
