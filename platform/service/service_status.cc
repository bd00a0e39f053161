/*
 * Translates states, controls and whole statuses to and from the text that a manager and a service
 * exchange. Controls travel as words and come back through ParseServiceControlWord; the answer is
 * one line of nine decimal fields separated by blanks, built by EncodeControlReply and checked by
 * ParseControlReply. The functions share no state, but each pair must agree on words and field
 * order.
 */
#include "platform/service/service_status.h"

#include <sstream>

namespace halvex::platform {

std::string ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped:
      return "STOPPED";
    case ServiceState::kStartPending:
      return "START_PENDING";
    case ServiceState::kStopPending:
      return "STOP_PENDING";
    case ServiceState::kRunning:
      return "RUNNING";
    case ServiceState::kContinuePending:
      return "CONTINUE_PENDING";
    case ServiceState::kPausePending:
      return "PAUSE_PENDING";
    case ServiceState::kPaused:
      return "PAUSED";
  }
  // Reached only by a number cast to the enum that matches none of its states.
  return "UNKNOWN";
}

bool IsPendingState(ServiceState state) {
  return state == ServiceState::kStartPending || state == ServiceState::kStopPending ||
         state == ServiceState::kContinuePending || state == ServiceState::kPausePending;
}

ServiceState PendingStateOf(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      return ServiceState::kStopPending;
    case ServiceControl::kPause:
      return ServiceState::kPausePending;
    case ServiceControl::kContinue:
      return ServiceState::kContinuePending;
    // Interrogate changes nothing and has no pending state, so it falls out to kRunning.
    case ServiceControl::kInterrogate:
      break;
  }
  return ServiceState::kRunning;
}

std::string ServiceControlWord(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      return "STOP";
    case ServiceControl::kPause:
      return "PAUSE";
    case ServiceControl::kContinue:
      return "CONTINUE";
    case ServiceControl::kInterrogate:
      return "INTERROGATE";
  }
  return "";
}

std::optional<ServiceControl> ParseServiceControlWord(const std::string& word) {
  // Comparing against ServiceControlWord keeps both directions in step. The match is exact, so
  // "stop" is rejected, and a new control must be added to this list to be recognised.
  for (ServiceControl control : {ServiceControl::kStop, ServiceControl::kPause,
                                 ServiceControl::kContinue, ServiceControl::kInterrogate}) {
    if (word == ServiceControlWord(control)) return control;
  }
  return std::nullopt;
}

std::string EncodeControlReply(uint32_t error, const ServiceStatus& status) {
  std::ostringstream out;
  // The order here is the format, and ParseControlReply reads it back the same way. An accepted
  // control on a running service that takes only stop, with pid 812, gives "0 16 4 1 0 0 0 0 812".
  out << error << ' ' << status.service_type << ' ' << static_cast<uint32_t>(status.state) << ' '
      << status.controls_accepted << ' ' << status.win32_exit_code << ' '
      << status.service_specific_exit_code << ' ' << status.check_point << ' '
      << status.wait_hint_ms << ' ' << status.pid;
  return out.str();
}

std::optional<std::pair<uint32_t, ServiceStatus>> ParseControlReply(const std::string& line) {
  std::istringstream in(line);
  uint32_t error = 0;
  uint32_t state = 0;
  ServiceStatus status;
  in >> error >> status.service_type >> state >> status.controls_accepted >>
      status.win32_exit_code >> status.service_specific_exit_code >> status.check_point >>
      status.wait_hint_ms >> status.pid;
  // The range is checked before the cast below, so a state of 0 or 8 never becomes a ServiceState.
  if (in.fail() || state < static_cast<uint32_t>(ServiceState::kStopped) ||
      state > static_cast<uint32_t>(ServiceState::kPaused)) {
    return std::nullopt;
  }
  in >> std::ws;
  // Trailing white space is accepted, but a tenth field leaves the stream short of its end and
  // rejects the line.
  if (!in.eof()) return std::nullopt;
  status.state = static_cast<ServiceState>(state);
  return std::make_pair(error, status);
}

}  // namespace halvex::platform
