// `TMainHalvexThread`: the worker of the mail intake service. It makes a normal pass at once,
// then a normal pass whenever the pass interval has passed since the end of the last normal
// pass; while retry passes are due (a failed mailbox connection), a retry pass whenever the
// retry interval has passed since the last retry pass (or the first pass) instead. Between
// passes it sleeps until the next one is due, measured on the steady clock: a wall clock set
// back or forward moves no pass.
//
// Pause holds the worker between passes (a running pass ends first); resume releases it, and
// a pass that fell due meanwhile runs at once. Terminate asks it to end after the running pass.
// Each of the three wakes a sleeping worker at once.
// Suspend, Resume and Terminate may be called from any thread; Start and WaitFor from one
// controlling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/journal.h"
#include "mail_intake_service/intake_pass.h"

namespace halvex {

struct WorkerSchedule {
  int32_t pass_interval_seconds = 86400;  // CIntervalMervoInSrvc
  int32_t retry_interval_seconds = 90;    // TimeOutInterval
  int32_t retry_count = 3;                // TimeOutCount
};

class TMainHalvexThread {
 public:
  // request_data_pass(IsNormal) is one pass; `retry` is its retry state, read here between
  // passes. REQUIRES: everything given outlives the thread.
  TMainHalvexThread(std::function<void(bool)> request_data_pass, RetryState& retry,
                    WorkerSchedule schedule, Journal& journal);
  ~TMainHalvexThread();  // terminates and waits
  TMainHalvexThread(const TMainHalvexThread&) = delete;
  TMainHalvexThread& operator=(const TMainHalvexThread&) = delete;

  // Starts the thread running. Throws std::system_error when it cannot be created.
  void Start();
  void Suspend();
  void Resume();
  void Terminate();
  // Waits until the thread has ended (at once when it never started).
  void WaitFor();

  bool Terminated() const { return terminated_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Execute();
  // Blocks while paused; false once the thread is to end.
  bool WaitWhilePaused();
  // Sleeps until `due`, or until a pause or the end is requested.
  void WaitUntil(Clock::time_point due);

  const std::function<void(bool)> request_data_pass_;
  RetryState& retry_;
  const WorkerSchedule schedule_;
  Journal& journal_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;  // guarded by mutex_
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace halvex
