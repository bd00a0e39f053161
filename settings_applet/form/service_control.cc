#include "settings_applet/form/service_control.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/service/service_error.h"
#include "platform/service/service_manager.h"

namespace halvex::applet {
namespace {

using platform::ServiceError;
using platform::ServiceState;

// The manager with the service opened, or null when either cannot be had.
std::unique_ptr<platform::ServiceManager> OpenService(const std::string& service_name) {
  try {
    auto manager = std::make_unique<platform::ServiceManager>();
    manager->Open(service_name);
    return manager;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Sleeps `pause`; false when a stop was asked for meanwhile.
bool Pause(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

// Up to 25 times: the state when `done` says it is final, else a pause. The last state read
// (nullopt when none could be).
template <typename Done>
std::optional<ServiceState> WaitForState(const platform::ServiceManager& manager,
                                         const std::string& service_name, Done done,
                                         std::chrono::milliseconds pause, std::stop_token stop) {
  std::optional<ServiceState> state;
  for (int i = 0; i < 25; ++i) {
    try {
      state = manager.QueryStatus(service_name).state;
      if (done(*state)) break;
    } catch (const std::exception&) {
      state.reset();
    }
    if (!Pause(pause, stop)) break;
  }
  return state;
}

// Runs a request of the manager; its refusal's text, or "".
template <typename Request>
std::string Refusal(Request request) {
  try {
    request();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TServiceCommandResult Start(platform::ServiceManager& manager, const std::string& name,
                            std::chrono::milliseconds pause, std::stop_token stop) {
  TServiceCommandResult result;
  // A stopped service starts; a paused one refuses the start and takes the continue (one that
  // runs already has nothing to do).
  bool running = false;
  try {
    manager.Start(name);
  } catch (const ServiceError& e) {
    running = e.code() == platform::kErrorServiceAlreadyRunning;
    if (!running) result.failure = e.what();
  } catch (const std::exception& e) {
    result.failure = e.what();
  }
  if (running && ServiceStateOf(manager.QueryStatus(name).state) == ssPaused) {
    result.failure = Refusal([&] { manager.Continue(name); });
  }
  if (!result.failure.empty()) return result;
  // Until the service runs, or has ended its start without running.
  const std::optional<ServiceState> state = WaitForState(
      manager, name,
      [](ServiceState s) { return s == ServiceState::kRunning || s == ServiceState::kStopped; },
      pause, stop);
  if (state == ServiceState::kStopped) {
    result.failure = manager.StartFailure(name);
    if (result.failure.empty()) {
      // A program that ended without saying why: the exit code the manager recorded.
      const platform::ServiceStatus status = manager.QueryStatus(name);
      result.failure = platform::ServiceErrorText(status.win32_exit_code != 0
                                                      ? status.win32_exit_code
                                                      : platform::kErrorServiceNeverStarted);
    }
  }
  return result;
}

}  // namespace

int ServiceStateOf(platform::ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
    case ServiceState::kRunning:
    case ServiceState::kContinuePending:
      return ssRunning;
    case ServiceState::kPausePending:
    case ServiceState::kPaused:
      return ssPaused;
    case ServiceState::kStopped:
    case ServiceState::kStopPending:
      return ssStopped;
  }
  return ssOther;
}

TServiceCommandResult ServiceCommand(const std::string& service_name, int command,
                                     std::chrono::milliseconds pause, std::stop_token stop) {
  TServiceCommandResult result;
  std::unique_ptr<platform::ServiceManager> manager = OpenService(service_name);
  if (!manager) return result;
  try {
    switch (command) {
      case scStart:
        result = Start(*manager, service_name, pause, stop);
        break;
      case scPause:
        result.failure = Refusal([&] { manager->Pause(service_name); });
        break;
      case scStop:
        result.failure = Refusal([&] { manager->Stop(service_name); });
        if (result.failure.empty()) {
          WaitForState(
              *manager, service_name, [](ServiceState s) { return ServiceStateOf(s) == ssStopped; },
              pause, stop);
        }
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    result.failure = e.what();
  }
  return result;
}

bool QueryServiceState(const std::string& service_name, int& state) {
  std::unique_ptr<platform::ServiceManager> manager = OpenService(service_name);
  if (!manager) return false;
  try {
    state = ServiceStateOf(manager->QueryStatus(service_name).state);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace halvex::applet
