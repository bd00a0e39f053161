#include "platform/database/in_flight.h"

namespace halvex::platform::db::internal {

InFlightBatch InFlight::PopOldest() {
  InFlightBatch oldest = std::move(batches_.front());
  batches_.pop_front();
  return oldest;
}

void InFlight::ForgetCursor(const Cursor* cursor) {
  for (InFlightBatch& b : batches_) {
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
