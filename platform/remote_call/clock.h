// The time source of the server's sessions. Tests substitute a clock they move by hand.
#pragma once

#include <chrono>

namespace halvex::platform::remote_call {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Thread-safe.
  virtual TimePoint Now() = 0;
};

// The monotonic system clock.
class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace halvex::platform::remote_call
