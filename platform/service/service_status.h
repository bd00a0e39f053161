// The status of a service as the service control manager reports it: one of the seven states,
// the controls the service accepts in that state, its exit codes and its wait hint. Values and
// numbers are those of Windows, so that texts and tools line up with what administrators know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex::platform {

enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// Bits of ServiceStatus::controls_accepted.
constexpr uint32_t kAcceptStop = 0x1;
constexpr uint32_t kAcceptPauseContinue = 0x2;
constexpr uint32_t kAcceptShutdown = 0x4;

// A Win32 service in its own process: the only kind the layer runs.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;

// Values of the registry value "Start".
enum ServiceStartType : uint32_t {
  kStartBoot = 0,
  kStartSystem = 1,
  kStartAutomatic = 2,
  kStartManual = 3,
  kStartDisabled = 4,
};

// Values of the registry value "ErrorControl".
enum ServiceErrorControl : uint32_t {
  kErrorControlIgnore = 0,
  kErrorControlNormal = 1,
  kErrorControlSevere = 2,
  kErrorControlCritical = 3,
};

// The controls a manager sends to a running service.
enum class ServiceControl : uint32_t {
  kStop = 1,
  kPause = 2,
  kContinue = 3,
  kInterrogate = 4,
};

struct ServiceStatus {
  uint32_t service_type = kServiceWin32OwnProcess;
  ServiceState state = ServiceState::kStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;
  int pid = 0;  // 0 when the service has no process
};

// "STOPPED", "START_PENDING", ..., as sc.exe writes the states.
std::string ServiceStateName(ServiceState state);
bool IsPendingState(ServiceState state);
// The pending state that shows while the service handles `control`.
// REQUIRES: control is stop, pause or continue.
ServiceState PendingStateOf(ServiceControl control);

// "STOP", "PAUSE", "CONTINUE", "INTERROGATE": the words of the control socket.
std::string ServiceControlWord(ServiceControl control);
std::optional<ServiceControl> ParseServiceControlWord(const std::string& word);

// One reply line of the control socket: the error number of the control (0 = accepted) and
// the status after it. Encode gives the line without its newline; Parse returns nullopt for a
// line that is not a reply.
std::string EncodeControlReply(uint32_t error, const ServiceStatus& status);
std::optional<std::pair<uint32_t, ServiceStatus>> ParseControlReply(const std::string& line);

}  // namespace halvex::platform
