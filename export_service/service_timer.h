// A timer of the service's main thread with the behaviour the export service's design relies
// on: an interval in milliseconds and an on/off switch; while on with an interval above 0 it
// fires every interval; switching it on, or setting the interval while it is on, starts the
// full interval anew; an interval of 0 never fires.
//
// Built on an Asio steady timer of the main thread's io_context. Main thread only: every call,
// and the handler, run there.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>

namespace halvex {

class ServiceTimer {
 public:
  ServiceTimer(boost::asio::io_context& io_context, std::function<void()> on_timer);
  ~ServiceTimer();
  ServiceTimer(const ServiceTimer&) = delete;
  ServiceTimer& operator=(const ServiceTimer&) = delete;

  void SetInterval(uint64_t milliseconds);
  uint64_t Interval() const { return interval_ms_; }
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }

 private:
  void Arm();

  boost::asio::steady_timer timer_;
  std::function<void()> on_timer_;
  uint64_t interval_ms_ = 0;
  bool enabled_ = false;
  // Tells a completion that was already queued when the timer was re-armed or switched off.
  uint64_t generation_ = 0;
};

}  // namespace halvex
