// Inside the database layer: the batches a session has sent and not yet read, in sending
// order. They are read before the session's next statement (or, for calls ahead, when a call
// is taken): FETCHes of cursors ahead of need (prefetching), the COMMIT of the block held for
// cursors, calls ahead and the FETCHes of their first rows, the undoing of a failed batch
// ahead.
//
// Threads: as its session.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/database/batch_plan.h"
#include "platform/database/pipeline.h"
#include "platform/database/transaction_state.h"

struct pg_conn;

namespace halvex::platform::db {

class Cursor;

namespace internal {

struct AheadCall;

struct InFlightBatch {
  enum class Kind { kControl, kPrefetch, kAheadCalls, kAheadFetches, kAheadRepair };
  Kind kind = Kind::kControl;
  Batch batch;
  BatchPlan plan;
  Cursor* cursor = nullptr;  // kPrefetch: its cursor, unless it was closed meanwhile
  int rows = 0;              // ... rows asked for
  std::vector<std::shared_ptr<AheadCall>> calls;  // kAheadCalls, kAheadFetches
};

// Queues on conn the FETCH of `rows` rows of cursor ahead of need, with what the plan for a
// plain read puts before it (QueuePrologue). False on connection trouble.
bool QueuePrefetch(pg_conn* conn, Cursor* cursor, const std::string& fetch, int rows,
                   TransactionState& tx, std::vector<std::string>& closes, InFlightBatch& out);

class InFlight {
 public:
  bool empty() const { return batches_.empty(); }
  void Push(InFlightBatch batch) { batches_.push_back(std::move(batch)); }
  // The oldest batch, taken out. REQUIRES: !empty().
  InFlightBatch PopOldest();
  void Clear() { batches_.clear(); }
  // The cursor is closed: its FETCHes ahead are dropped when they come.
  void ForgetCursor(const Cursor* cursor);
  // Calls ahead (or their fetches or undoing) are among the batches: a failure among them
  // would fail what follows them unread.
  bool CarriesCallsAhead() const;

 private:
  std::deque<InFlightBatch> batches_;
};

}  // namespace internal
}  // namespace halvex::platform::db
