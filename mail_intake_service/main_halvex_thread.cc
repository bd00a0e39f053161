/*
 * Runs passes on one thread, choosing before each whether a normal or a retry pass is next and
 * sleeping until it is due. The controlling methods change flags under the mutex and wake that
 * sleep; the loop then looks at everything afresh.
 */
#include "mail_intake_service/main_halvex_thread.h"

#include <chrono>
#include <exception>
#include <string>

namespace halvex {

TMainHalvexThread::TMainHalvexThread(std::function<void(bool)> request_data_pass, RetryState& retry,
                                     WorkerSchedule schedule, Journal& journal)
    : request_data_pass_(std::move(request_data_pass)),
      retry_(retry),
      schedule_(schedule),
      journal_(journal) {}

TMainHalvexThread::~TMainHalvexThread() {
  Terminate();
  WaitFor();
}

void TMainHalvexThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TMainHalvexThread::Suspend() {
  {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  changed_.notify_all();
}

void TMainHalvexThread::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void TMainHalvexThread::Terminate() {
  {
    // Although the flag is atomic, it is set under the mutex: otherwise the notification could
    // fall between a waiter's test and its sleep and be lost.
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  changed_.notify_all();
}

void TMainHalvexThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TMainHalvexThread::WaitWhilePaused() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || terminated_.load(); });
  return !terminated_.load();
}

void TMainHalvexThread::WaitUntil(Clock::time_point due) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, due, [this] { return paused_ || terminated_.load(); });
}

void TMainHalvexThread::Execute() {
  const auto pass_interval = std::chrono::seconds(schedule_.pass_interval_seconds);
  const auto retry_interval = std::chrono::seconds(schedule_.retry_interval_seconds);
  Clock::time_point last_normal, last_retry;
  auto reset_due_times = [&] { last_normal = last_retry = Clock::now(); };
  auto failed_cycle = [&](const std::string& text) {
    journal_.WriteLog("Erorr. Main Halvex Thread: " + text, true);
    reset_due_times();
    // Keeps a pass that throws from repeating without a break, even with zero intervals.
    WaitUntil(Clock::now() + std::chrono::seconds(1));
  };

  try {
    retry_.RetryCounter = 0;
    if (WaitWhilePaused()) request_data_pass_(true);
    reset_due_times();
  } catch (const std::exception& e) {
    failed_cycle(e.what());
  }

  while (!terminated_.load()) {
    try {
      if (!WaitWhilePaused()) break;
      // While retry passes are due, normal passes are not considered.
      const bool retrying = retry_.RetryPending && retry_.RetryCounter <= schedule_.retry_count;
      const Clock::time_point due =
          retrying ? last_retry + retry_interval : last_normal + pass_interval;
      if (Clock::now() < due) {
        WaitUntil(due);
        // The wake may mean pause or end, so both are tested again before a pass.
        continue;
      }
      request_data_pass_(!retrying);
      (retrying ? last_retry : last_normal) = Clock::now();
    } catch (const std::exception& e) {
      // Both times restart, so a normal pass that threw waits a whole interval.
      failed_cycle(e.what());
    }
  }
}

}  // namespace halvex
