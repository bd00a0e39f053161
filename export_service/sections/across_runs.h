// What the sections keep from one export run to the next: the shared row counter and the
// active-discount flag. The service owns one AcrossRuns for its lifetime and lends it to each
// run's SectionRun, which is its one reader and writer.
#pragma once

#include <cstdint>

namespace halvex {

// The shared row counter of the size test on the row tick: Tick is true on every 1001st call
// since the counter was made, whatever container, section or run the calls belong to.
class RowTicker {
 public:
  bool Tick() {
    if (++count_ > 1000) {
      count_ = 0;
      return true;
    }
    return false;
  }
  // Where the counter stands, for a test that starts two runs alike.
  void Restart(int32_t count) { count_ = count; }

 private:
  int32_t count_ = 0;
};

struct AcrossRuns {
  RowTicker row_tick;
  // Set by the InfoData section from the active-discount parameter, read by ClientData; kept
  // from run to run until InfoData sets it again (false when the service starts).
  bool has_active_discount = false;
};

}  // namespace halvex
