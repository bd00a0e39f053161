#include "settings_applet/form/service_control.h"

#include <exception>
#include <memory>
#include <thread>

#include "platform/service/service_manager.h"

namespace halvex::applet {
namespace {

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

void WaitForState(const std::string& service_name, int wanted, std::chrono::milliseconds pause) {
  for (int i = 0; i < 25; ++i) {
    int state = ssOther;
    if (QueryServiceState(service_name, state) && state == wanted) return;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

int ServiceStateOf(platform::ServiceState state) {
  using platform::ServiceState;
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

void ServiceCommand(const std::string& service_name, int command, std::chrono::milliseconds pause) {
  std::unique_ptr<platform::ServiceManager> manager = OpenService(service_name);
  if (!manager) return;
  // The manager's answers are not looked at: the state that results is what the page shows.
  auto ignore = [](auto&& call) {
    try {
      call();
    } catch (const std::exception&) {
    }
  };
  switch (command) {
    case scStart:
      // A stopped service starts; a paused one refuses the start and takes the continue.
      ignore([&] { manager->Start(service_name); });
      ignore([&] { manager->Continue(service_name); });
      WaitForState(service_name, ssRunning, pause);
      break;
    case scPause:
      ignore([&] { manager->Pause(service_name); });
      break;
    case scStop:
      ignore([&] { manager->Stop(service_name); });
      WaitForState(service_name, ssStopped, pause);
      break;
    default:
      break;
  }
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
