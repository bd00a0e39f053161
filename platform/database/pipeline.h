// Inside the database layer: statements sent in libpq's pipeline mode, many of them in one round
// trip, and their results read back in the order they were sent.
//
// A batch is a list of statements ended by a sync point. The server runs them one after another;
// when one fails it skips the rest up to the sync point (their results say so). Several batches
// may be on their way at once; their results are read in sending order.
//
// Threads: as the session that owns the connection.
#pragma once

#include <string>
#include <vector>

#include "platform/database/pg_handles.h"

struct pg_conn;

namespace halvex::platform::db::internal {

// One statement: parameters in text form with their type OIDs (0: let the server decide); a
// null value pointer is NULL. With `prepared` set the statement runs as the named prepared
// statement; with `prepare` too, the batch prepares it from `sql` first.
struct Statement {
  const char* sql = nullptr;
  int nparams = 0;
  const unsigned* types = nullptr;
  const char* const* values = nullptr;
  bool binary_result = true;
  const char* prepared = nullptr;
  bool prepare = false;
};

class Batch {
 public:
  Batch() = default;
  Batch(Batch&&) = default;
  Batch& operator=(Batch&&) = default;

  // Queues one statement on conn (entering pipeline mode when needed) and returns its index in
  // the batch, or -1 when the statement could not be handed to libpq (connection trouble;
  // PQerrorMessage tells).
  int Add(pg_conn* conn, const Statement& st);
  int Add(pg_conn* conn, const std::string& sql) {
    Statement st;
    st.sql = sql.c_str();
    return Add(conn, st);
  }
  // Ends the batch with a sync point and pushes it out. False on connection trouble.
  bool Send(pg_conn* conn);

  // Reads the results of every statement and the sync point (blocking). After a broken
  // connection the missing results stay null.
  void Receive(pg_conn* conn);

  size_t size() const { return results_.size(); }
  bool empty() const { return results_.empty(); }
  // The result of statement i (null when skipped after an error or never read).
  pg_result* result(int i) const { return results_[static_cast<size_t>(i)].get(); }
  PgResult Take(int i) { return std::move(results_[static_cast<size_t>(i)]); }
  bool ok(int i) const;
  // The index of the first statement that failed, or -1.
  int failed() const { return failed_; }
  // The statement's prepare step failed (the name must not be taken as prepared).
  bool prepare_failed(int i) const;

 private:
  std::vector<PgResult> results_;
  std::vector<bool> prepares_;  // statement i was preceded by a Parse of its own
  std::vector<bool> prepare_failed_;
  int failed_ = -1;
};

}  // namespace halvex::platform::db::internal
