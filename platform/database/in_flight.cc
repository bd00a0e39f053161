/*
 * Queues cursor FETCHes ahead of need and keeps the sent batches first in, first out, the order in
 * which their results arrive on the connection.
 */
#include "platform/database/in_flight.h"

namespace halvex::platform::db::internal {

bool QueuePrefetch(pg_conn* conn, Cursor* cursor, const std::string& fetch, int rows,
                   TransactionState& tx, std::vector<std::string>& closes, InFlightBatch& out) {
  out.kind = InFlightBatch::Kind::kPrefetch;
  out.cursor = cursor;
  out.rows = rows;
  out.plan = PlanFor(tx, Access::kPlainRead);
  Statement st;
  st.sql = fetch.c_str();
  return SendStatement(conn, out.batch, out.plan, tx, closes, st);
}

InFlightBatch InFlight::PopOldest() {
  InFlightBatch oldest = std::move(batches_.front());
  batches_.pop_front();
  return oldest;
}

void InFlight::ForgetCursor(const Cursor* cursor) {
  for (InFlightBatch& b : batches_) {
    // The batch itself stays queued, since its results still arrive and must be read in turn; only
    // the pointer goes, before it can dangle.
    if (b.cursor == cursor) b.cursor = nullptr;
  }
}

bool InFlight::CarriesCallsAhead() const {
  for (const InFlightBatch& b : batches_) {
    if (b.kind != InFlightBatch::Kind::kControl && b.kind != InFlightBatch::Kind::kPrefetch) {
      return true;
    }
  }
  return false;
}

}  // namespace halvex::platform::db::internal
