// The supervisor of one started service, as the Windows service control manager watches the
// services it started: "halvex-sc supervise NAME USER", which the manager runs for every start
// (halvex-sc start, boot, the settings applet), detached, as root or as USER.
//
// It becomes USER for good (service_account.h), takes the service's supervisor lock in the run
// folder (one supervisor per service), and runs the service's program (ImagePath) as its child,
// handing the manager's ready descriptor to the first run. Then it waits:
//   - the program ends as a service (it leaves its exit file: a stop by halvex-sc, the applet or
//     SIGTERM, a start it refused, an end of its own): the supervisor ends; nothing is undone;
//   - the program ends before it came up as the service (it never took the service's lock):
//     the start failed; the exit file says 1067 and why, and it is not run again;
//   - the program ends without that (a crash, a kill, the out-of-memory killer): after
//     kRestartDelay it runs the program again and writes an event saying so (7031); when the
//     program has been restarted kRestartLimit times within kRestartWindow and ends so again, it
//     gives up: the exit file says 1067 and why, and an event (7034) too;
//   - SIGTERM or SIGINT to the supervisor (the package, systemd, the manager's stop while a
//     restart waits): the program is sent SIGTERM (a stop), and the supervisor ends once it has
//     ended, without running it again.
// A failure before the program runs (the user cannot be taken, the program cannot be run) is
// reported to the manager through the ready descriptor (EncodeLaunchFailure), left in the exit
// file and written to the event log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/service/service_error.h"

namespace halvex::platform {

inline constexpr std::chrono::seconds kRestartDelay{3};
inline constexpr int kRestartLimit = 3;
inline constexpr std::chrono::minutes kRestartWindow{10};

// The event source and ids of the supervisor's events.
inline constexpr char kSupervisorEventSource[] = "halvex-sc";
inline constexpr uint32_t kEventServiceRestarted = 7031;
inline constexpr uint32_t kEventServiceGivenUp = 7034;
inline constexpr uint32_t kEventServiceStartFailed = 7000;

// Runs the supervisor of `service_name` under `user`; returns the exit code of halvex-sc
// supervise (0 once the service has ended and is not to run again, 1 when it could not run).
// REQUIRES: the process is single-threaded; the manager's environment (service_manager.h).
int RunServiceSupervisor(const std::string& service_name, const std::string& user);

// A failed start as the supervisor (or the manager's child) tells the manager waiting on the
// ready descriptor: the Windows error number and the text, in one write of at most 512 bytes.
std::string EncodeLaunchFailure(uint32_t code, const std::string& text);
// nullopt when `bytes` is empty (the descriptor closed without a word: the program is up, or it
// has ended on its own); else the failure.
std::optional<ServiceError> DecodeLaunchFailure(const std::string& bytes);

}  // namespace halvex::platform
