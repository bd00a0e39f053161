#include "mail_intake_service/main_halvex_thread.h"

#include <chrono>
#include <exception>
#include <string>

#include "platform/base/date_time.h"

namespace halvex {

namespace {

constexpr double kSecondsPerDay = 86400.0;

}  // namespace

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
  std::lock_guard lock(mutex_);
  paused_ = true;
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

void TMainHalvexThread::Execute() {
  const double pass_days = schedule_.pass_interval_seconds / kSecondsPerDay;
  const double retry_days = schedule_.retry_interval_seconds / kSecondsPerDay;
  DateTime last_normal, last_retry;
  auto reset_due_times = [&] { last_normal = last_retry = DateTime::Now(); };
  auto failed_cycle = [&](const std::string& text) {
    journal_.WriteLog("Erorr. Main Halvex Thread: " + text, true);
    reset_due_times();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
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
      if (retry_.RetryPending && retry_.RetryCounter <= schedule_.retry_count) {
        if (DateTime::Now().days() - last_retry.days() >= retry_days) {
          request_data_pass_(false);
          last_retry = DateTime::Now();
        }
      } else if (DateTime::Now().days() - last_normal.days() >= pass_days) {
        request_data_pass_(true);
        last_normal = DateTime::Now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const std::exception& e) {
      failed_cycle(e.what());
    }
  }
}

}  // namespace halvex
