/*
 * Runs a callback periodically by starting a new one-shot Asio wait from each completion. Both
 * setters and the completion go through Arm, which stamps every wait with a new generation, so an
 * older completion does nothing.
 */
#include "export_service/service_timer.h"

#include <chrono>

namespace halvex {

ServiceTimer::ServiceTimer(boost::asio::io_context& io_context, std::function<void()> on_timer)
    : timer_(io_context), on_timer_(std::move(on_timer)) {}

ServiceTimer::~ServiceTimer() {
  ++generation_;
  timer_.cancel();
}

void ServiceTimer::SetInterval(uint64_t milliseconds) {
  interval_ms_ = milliseconds;
  if (enabled_) Arm();
}

void ServiceTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_) {
    Arm();
  } else {
    ++generation_;
    timer_.cancel();
  }
}

void ServiceTimer::Arm() {
  const uint64_t generation = ++generation_;
  timer_.cancel();
  // Returning only after the cancel lets an interval of 0 stop a pending wait while the switch
  // stays on.
  if (interval_ms_ == 0) return;
  timer_.expires_after(std::chrono::milliseconds(interval_ms_));
  timer_.async_wait([this, generation](const boost::system::error_code& error) {
    if (error || generation != generation_ || !enabled_) return;
    // Periodic: the next interval starts now, unless the handler switches or re-arms it.
    Arm();
    on_timer_();
  });
}

}  // namespace halvex
