// Inside the database layer: what the parts of a session (stored procedures, packages,
// queries, cursors) use of it. Session implements it; Session::Link() hands it out. Nothing
// outside platform/database calls it.
//
// Threads: as the session.
#pragma once

#include <memory>
#include <string>

#include "platform/database/pg_handles.h"
#include "platform/database/pipeline.h"
#include "platform/database/transaction_state.h"

namespace halvex::platform::db {

class Cursor;

namespace internal {

struct AheadCall;

class SessionLink {
 public:
  // Throws DbError (kSessionLost) when the session is not connected.
  virtual void RequireConnected() const = 0;

  // ---- Statements ----
  // Runs a statement under the transaction rules (see Session), together with whatever waits
  // to be sent before it, in one round trip. With `fetch`, that FETCH (of the cursor the
  // statement opens) goes in the same round trip and *fetched receives its rows. Throws
  // DbError: the first error of the statement or of the fetch.
  virtual PgResult Run(const Statement& st, Access access, const std::string* fetch = nullptr,
                       PgResult* fetched = nullptr) = 0;
  // The name of a prepared statement for sql on this connection; *fresh is true when it has to
  // be prepared first (the name is taken as prepared once a statement using it succeeded).
  virtual const char* PreparedName(const std::string& sql, bool* fresh) = 0;
  // The server's description of a function (StoredProc::Prepare), by its SQL name, kept for the
  // connection; null until one is stored here.
  virtual std::shared_ptr<pg_result>& Described(const std::string& function_sql) = 0;
  virtual void ForgetDescribed(const std::string& function_sql) = 0;

  // ---- Cursors ----
  virtual std::string NextPortalName() = 0;
  // Takes over the portal that the last statement opened; first_rows: its first batch, when it
  // came with the statement. When reading the first batch fails the cursor is dropped and the
  // transaction held for cursors settled before the error goes on to the caller.
  virtual std::unique_ptr<Cursor> OpenCursor(const std::string& portal, PgResult first_rows) = 0;
  virtual void RegisterCursor(Cursor* cursor) = 0;
  // The cursor is closed (or failed): the session no longer needs to close it at its end.
  virtual void ForgetCursor(Cursor* cursor) = 0;
  // Drops the server side of a cursor: its CLOSE goes with the next statement (or the COMMIT
  // of the transaction held for it, when it was the last one).
  virtual void ReleaseCursor(Cursor* cursor) = 0;
  // The transaction held for cursors ends once none is open any more. Its COMMIT is sent at
  // once, so that the locks of what it read go at once; when it only read, its answer is read
  // with the next statement's.
  virtual void SettleBlock() = 0;

  // ---- Prefetching ----
  // The transaction held for cursors has only read (TransactionState::CanReadAhead).
  virtual bool CanReadAhead() const = 0;
  // Sends a FETCH of `rows` rows of cursor ahead of need; its result goes to the cursor
  // (Cursor::PrefetchArrived) when it is read, before the session's next statement, so the
  // server makes the next batch while the caller reads this one. While CanReadAhead, earlier
  // batches on their way are not waited for.
  virtual void StartPrefetch(Cursor* cursor, const std::string& fetch, int rows) = 0;
  // The cursor is closed: what is on its way for it is dropped when it comes.
  virtual void ForgetPrefetches(Cursor* cursor) = 0;
  // Reads what is on its way (FETCHes ahead, a COMMIT, calls ahead). Throws DbError when a
  // COMMIT failed; a failed FETCH goes to its cursor.
  virtual void DrainPending() = 0;

  // ---- Calls ahead (StoredProc::ExecuteAhead) ----
  // Queues a call ahead; Session::SendAhead sends it.
  virtual void QueueAhead(std::shared_ptr<AheadCall> call) = 0;
  // Takes the call ahead of that key, waiting for what is on its way for it: true with its row
  // and (when they have come) the first rows of its cursor; false when there is none or it
  // failed (the caller then calls anew and meets the failure, if any, itself).
  virtual bool TakeAhead(const std::string& key, PgResult* result, PgResult* first_rows) = 0;
  // The first rows of the call ahead of that key when they are at hand (nothing is waited for
  // or read), else null; the call stays for the Execute that takes it.
  virtual pg_result* AheadRows(const std::string& key) = 0;

 protected:
  ~SessionLink() = default;
};

}  // namespace internal
}  // namespace halvex::platform::db
