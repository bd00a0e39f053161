/*
 * Runs a service program's handlers and keeps the status that other threads read. Controls pass
 * AcceptControl, which checks them against the state and queues them; ProcessRequests then takes
 * them off the queue, and HandleControl runs the matching handler and settles the new state. One
 * mutex guards the state, the queue, the stop flags and the failure texts; it is released before a
 * handler runs, because handlers may call methods that take it. RunServiceThread frames this from
 * start to end and finally stops the main loop.
 */
#include "platform/service/service.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <iostream>

#include "platform/service/service_error.h"

namespace halvex::platform {

Service::Service(ServiceProperties properties, ServiceHandlers handlers)
    : properties_(std::move(properties)), handlers_(std::move(handlers)) {}

Service::~Service() = default;

std::string Service::DisplayName() const {
  return properties_.display_name.empty() ? properties_.name : properties_.display_name;
}

bool Service::Terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminated_;
}

ServiceStatus Service::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return StatusLocked();
}

// The caller must hold mutex_, which is not recursive; AcceptControl uses this form because
// calling Status there would lock it twice.
ServiceStatus Service::StatusLocked() const {
  ServiceStatus status;
  status.service_type = kServiceWin32OwnProcess;
  status.state = state_;
  // As on Windows, a service takes no controls while it starts or stops.
  if (state_ != ServiceState::kStartPending && state_ != ServiceState::kStopPending) {
    if (properties_.allow_stop) status.controls_accepted |= kAcceptStop | kAcceptShutdown;
    if (properties_.allow_pause) status.controls_accepted |= kAcceptPauseContinue;
  }
  status.win32_exit_code = win32_exit_code_;
  status.service_specific_exit_code = service_specific_exit_code_;
  if (IsPendingState(state_)) status.wait_hint_ms = properties_.wait_hint_ms;
  status.pid = static_cast<int>(getpid());
  return status;
}

void Service::ReportStartFailure(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only kept here: RunServiceThread uses it when on_start clears its flag, so a reason reported
  // by a start that succeeds or throws has no effect.
  start_failure_reason_ = reason;
}

std::string Service::StartFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_failure_;
}

void Service::LogMessage(const std::string& text, EventType type) {
  EventLog(properties_.name).Write(type, 0, 0, text);
  if (echo_events_to_stderr_) std::cerr << properties_.name << ": " << text << std::endl;
}

std::pair<uint32_t, ServiceStatus> Service::AcceptControl(ServiceControl control) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t error = kErrorSuccess;
  if (control == ServiceControl::kInterrogate) return {error, StatusLocked()};
  bool allowed =
      control == ServiceControl::kStop ? properties_.allow_stop : properties_.allow_pause;
  if (!allowed) {
    error = kErrorInvalidServiceControl;
  } else if (IsPendingState(state_)) {
    error = kErrorServiceCannotAcceptControl;
  } else if ((control == ServiceControl::kPause && state_ == ServiceState::kPaused) ||
             (control == ServiceControl::kContinue && state_ == ServiceState::kRunning)) {
    // Already there: the handlers are not run twice (a second "listen" or "suspend" would
    // act on something that is already in that state).
  } else {
    // The old state is saved before it is overwritten, so that a failed handler can be undone: a
    // pause accepted while running goes back to running. The pending state set under the same lock
    // makes a further permitted control fail with kErrorServiceCannotAcceptControl until the
    // handler has finished.
    controls_.push_back({control, state_});
    state_ = PendingStateOf(control);
    control_arrived_.notify_all();
  }
  return {error, StatusLocked()};
}

void Service::RequestStopBySignal() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_by_signal_ = true;
  QueueSignalStopLocked();
}

void Service::QueueSignalStopLocked() {
  // A signal means stop whatever allow_stop says (the system is going down or the supervisor
  // wants the service gone); it waits until a pending start or control has finished.
  if (!stop_by_signal_) return;
  // Returning here leaves the flag set, and SetState tries again on the next change. A signal
  // during the start is thus held until SetState(kRunning), which queues the stop at once and
  // leaves the state stop pending.
  if (state_ != ServiceState::kRunning && state_ != ServiceState::kPaused) return;
  // Cleared so that one signal queues one stop; otherwise a refused on_stop would be run again as
  // soon as SetState restored the old state.
  stop_by_signal_ = false;
  controls_.push_back({ServiceControl::kStop, state_});
  state_ = ServiceState::kStopPending;
  control_arrived_.notify_all();
}

void Service::SetState(ServiceState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  QueueSignalStopLocked();
}

bool Service::RunLogged(const char* what, const std::function<void()>& body, std::string* logged) {
  std::string text;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    text = std::string("Service failed on ") + what + ": " + e.what();
  } catch (...) {
    text = std::string("Service failed on ") + what + ": unknown exception";
  }
  LogMessage(text);
  if (logged != nullptr) *logged = text;
  return false;
}

Service::HandlerOutcome Service::RunFlagHandler(const std::function<void(Service&, bool&)>& handler,
                                                const char* what, std::string* logged) {
  bool flag = true;
  if (!handler) return HandlerOutcome::kSucceeded;
  if (!RunLogged(
          what, [&] { handler(*this, flag); }, logged))
    return HandlerOutcome::kThrew;
  return flag ? HandlerOutcome::kSucceeded : HandlerOutcome::kRefused;
}

void Service::ProcessRequests(bool wait_for_control) {
  std::deque<QueuedControl> batch;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait_for_control) {
      // The predicate is tested before sleeping, so a control queued earlier is not missed. After
      // termination the wait ends even with nothing queued, and the batch is then empty.
      control_arrived_.wait(lock, [this] { return !controls_.empty() || terminated_; });
    }
    // Taking the whole queue under the lock lets the handlers run without it, so status queries
    // are answered meanwhile. A stop that SetState queues during the batch waits for the next
    // call.
    batch.swap(controls_);
  }
  for (const QueuedControl& queued : batch) HandleControl(queued);
}

void Service::HandleControl(const QueuedControl& queued) {
  switch (queued.control) {
    case ServiceControl::kStop:
      if (RunFlagHandler(handlers_.on_stop, "stop") == HandlerOutcome::kSucceeded) {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;  // the state stays stop pending until the process has ended
        control_arrived_.notify_all();
      } else {
        SetState(queued.state_before);
      }
      break;
    case ServiceControl::kPause:
      SetState(RunFlagHandler(handlers_.on_pause, "pause") == HandlerOutcome::kSucceeded
                   ? ServiceState::kPaused
                   : queued.state_before);
      break;
    case ServiceControl::kContinue:
      SetState(RunFlagHandler(handlers_.on_continue, "continue") == HandlerOutcome::kSucceeded
                   ? ServiceState::kRunning
                   : queued.state_before);
      break;
    case ServiceControl::kInterrogate:
      break;
  }
}

void Service::RunServiceThread() {
  std::string thrown;
  HandlerOutcome start = RunFlagHandler(handlers_.on_start, "start", &thrown);
  if (start == HandlerOutcome::kRefused) {
    std::string reason;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reason = start_failure_reason_;
    }
    const std::string text =
        "Service failed on start: " +
        (reason.empty() ? std::string("the service reported that it did not start") : reason);
    LogMessage(text);
    std::lock_guard<std::mutex> lock(mutex_);
    win32_exit_code_ = kErrorServiceSpecificError;
    service_specific_exit_code_ = 1;
    start_failure_ = text;
  } else if (start == HandlerOutcome::kThrew) {
    std::lock_guard<std::mutex> lock(mutex_);
    win32_exit_code_ = kErrorExceptionInService;
    // Already in the event log, as RunLogged wrote it there before returning.
    start_failure_ = thrown;
  } else {
    SetState(ServiceState::kRunning);
    RunLogged("execute", [this] {
      if (handlers_.on_execute) {
        handlers_.on_execute(*this);
      } else {
        while (!Terminated()) ProcessRequests(true);
      }
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The three outcomes of the start meet here, as does an on_execute that returned by itself.
    // Stop pending makes AcceptControl turn down later stops, pauses and continues, since this
    // thread no longer takes them off the queue.
    state_ = ServiceState::kStopPending;
    terminated_ = true;
  }
  // The main loop ends here; work still queued on it is dropped, as the message loop's would be.
  boost::asio::post(io_context_, [this] {
    // Posted rather than set directly, because main_loop_done_ belongs to the main thread and has
    // no lock.
    main_loop_done_ = true;
    work_guard_.reset();
    io_context_.stop();
  });
}

}  // namespace halvex::platform
