// Service control of the settings applet: start, pause and stop a service through the service
// control manager, and its state in the four kinds the services page shows.
//
// Threads: any; each call makes its own manager (platform/service/service_manager.h), which
// reads HALVEX_REGISTRY and HALVEX_RUN_DIR. The services page runs the commands off the window's
// thread, so that the window stays responsive while a service starts or stops.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "platform/service/service_status.h"

namespace halvex::applet {

// The services of the page, by service name.
inline constexpr char kOutServiceName[] = "srvHalvexExport_Out";
inline constexpr char kInSrvcServiceName[] = "HalvexMervoInService";
inline constexpr char kHttpServerServiceName[] = "HalvexMervoServerController";

// Service state as the page uses it.
enum TServiceState : int {
  ssRunning = 0,  // start pending, running, continue pending
  ssPaused = 1,   // pause pending, paused
  ssStopped = 2,  // stopped, stop pending
  ssOther = 3,
};
int ServiceStateOf(platform::ServiceState state);

enum TServiceCommand : int { scStart = 0, scPause = 1, scStop = 2 };

// What a command came to: the service manager's reason when the command failed (the manager
// refused it, or the service ended its start without running), else "".
struct TServiceCommandResult {
  std::string failure;
};

// Start (with a continue, so a paused service runs on), pause or stop. Start waits, up to 25
// times `pause`, while the service starts, and then fails when it ended without running, with
// the reason the service gave (as `halvex-sc start` shows it); stop waits the same way until the
// service is stopped (stop pending counts). A service that cannot be opened (not registered,
// manager unreachable) is left alone: nothing is done and nothing failed. `stop` ends a wait
// early (the form that ran the command is closing).
TServiceCommandResult ServiceCommand(
    const std::string& service_name, int command,
    std::chrono::milliseconds pause = std::chrono::milliseconds(500), std::stop_token stop = {});

// False when the service cannot be opened (not registered, manager unreachable) or its status
// cannot be queried; else true with `state` set.
bool QueryServiceState(const std::string& service_name, int& state);

}  // namespace halvex::applet
