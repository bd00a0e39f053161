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
// Inside a transaction a failing statement undoes only itself (each runs under a savepoint, in
// the same round trip), so the transaction and the other cursors stay usable after an error.
// Commit and Rollback close the cursors of the transaction they end (cursors read to their end
// keep their rows); without a transaction of the caller's they do nothing, so cursors stay
// open. Disconnect closes every cursor, also those read to their end, rolls back an explicit
// transaction and commits the work held open for cursors.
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
#include <memory>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "platform/database/pg_handles.h"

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

 private:
  friend class Cursor;
  friend class StoredProc;
  friend class Package;
  friend class Query;

  // One statement: parameters in text form with their type OIDs (0: let the server decide);
  // a null value pointer is NULL.
  struct Statement {
    const char* sql = nullptr;
    int nparams = 0;
    const unsigned* types = nullptr;
    const char* const* values = nullptr;
    bool binary_result = true;
  };

  // Runs a statement under the transaction rules above. opens_cursor: the statement opens a
  // cursor, so a transaction must be open for it. Throws DbError.
  internal::PgResult Run(const Statement& st, bool opens_cursor);
  // Commits the transaction held for cursors once none is open any more.
  void SettleBlock();
  // Takes over the portal that the last statement opened and fetches its first rows. When that
  // fails the cursor is dropped and the transaction held for cursors settled before the error
  // goes on to the caller.
  std::unique_ptr<Cursor> OpenCursor(const std::string& portal);
  void RegisterCursor(Cursor* cursor);
  // The cursor is closed (or failed): the session no longer needs to close it at its end.
  void ForgetCursor(Cursor* cursor);
  // Drops the server side of a cursor (CLOSE, or COMMIT when it was the last one holding the
  // transaction open).
  void ReleaseCursor(Cursor* cursor);
  std::string NextPortalName();

  // A statement on its way: sent, its results not yet read.
  struct Sent {
    bool begin = false;      // BEGIN went in front of it
    bool guard = false;      // a statement savepoint surrounds it
    bool pipelined = false;  // sent in pipeline mode with count statements
    int count = 1;
  };
  Sent Send(const Statement& st, bool opens_cursor);
  internal::PgResult Receive(const Sent& sent);
  // Sends a FETCH of cursor ahead of need; its result is read before the session's next
  // statement (DrainPending), so the server makes the next batch while the caller reads this
  // one.
  void StartPrefetch(Cursor* cursor, const Statement& st);
  void DrainPending();

  void RequireConnected() const;
  void ExecControl(const char* sql);
  [[noreturn]] void ThrowResultError(pg_result* res);
  [[noreturn]] void ThrowConnectionError(const std::string& what);
  // Transaction end: the cursors whose server side it closes (only those of the inner
  // transaction with only_nested).
  void LoseCursors(bool only_nested);
  // Session end: every cursor, also those read to their end.
  void LoseAllCursors();
  // Gives up the connection (the caller owns it) and forgets cursors and transactions.
  pg_conn* ReleaseConnection();
  void DropConnection();

  std::string server_;
  int home_ = 0;
  std::string username_;
  std::string password_;
  bool auto_commit_ = true;

  pg_conn* conn_ = nullptr;
  std::string pool_key_;               // the login the connection was made with (connection_pool.h)
  bool block_open_ = false;            // a transaction block of ours is open on the server
  bool explicit_ = false;              // StartTransaction was called and not ended
  bool explicit_nested_ = false;       // ... as a savepoint inside the block held for cursors
  std::vector<Cursor*> cursors_;       // cursors whose server side is open
  std::vector<Cursor*> open_cursors_;  // every open cursor, also those read to their end
  Cursor* pending_ = nullptr;          // the cursor whose prefetch is on its way
  Sent pending_sent_;
  uint64_t portal_counter_ = 0;
};

}  // namespace halvex::platform::db
