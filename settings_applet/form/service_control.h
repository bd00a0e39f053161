// Service control of the settings applet: start, pause and stop a service through the service
// control manager, and its state in the four kinds the services page shows.
//
// Threads: the caller's; each call makes its own manager (platform/service/service_manager.h),
// which reads HALVEX_REGISTRY and HALVEX_RUN_DIR.
#pragma once

#include <chrono>
#include <functional>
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

// Start (with a continue, so a paused service runs on), pause or stop. Failures are silent.
// Start and stop then wait, up to 25 times `pause`, until the state is running (start) or
// stopped (stop).
void ServiceCommand(const std::string& service_name, int command,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(500));

// False when the service cannot be opened (not registered, manager unreachable) or its status
// cannot be queried; else true with `state` set.
bool QueryServiceState(const std::string& service_name, int& state);

}  // namespace halvex::applet
