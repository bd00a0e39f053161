// halvex-sc: the service control manager on the command line, written like sc.exe.
//
//   halvex-sc query NAME | qc NAME | start NAME | pause NAME | continue NAME | stop NAME |
//             interrogate NAME
//
// start, pause, continue and stop wait (at most 30 seconds) until the service has left the
// pending state and then show its status. Exit code 0 on success, 1 on any failure (the
// Windows error number is in the text; an exit code cannot hold it).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/service/service_error.h"
#include "platform/service/service_manager.h"

namespace {

using halvex::platform::ServiceConfig;
using halvex::platform::ServiceControl;
using halvex::platform::ServiceError;
using halvex::platform::ServiceManager;
using halvex::platform::ServiceState;
using halvex::platform::ServiceStatus;

constexpr std::chrono::milliseconds kWait{30000};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

std::string TypeName(uint32_t type) {
  return (type & 0x10) != 0
             ? ((type & 0x100) != 0 ? "WIN32_OWN_PROCESS (interactive)" : "WIN32_OWN_PROCESS")
             : "";
}

void PrintStatus(const std::string& name, const ServiceStatus& status) {
  uint32_t accepted = status.controls_accepted;
  std::cout << "\nSERVICE_NAME: " << name << "\n"
            << "        TYPE               : " << Hex(status.service_type) << "  "
            << TypeName(status.service_type) << "\n"
            << "        STATE              : " << static_cast<uint32_t>(status.state) << "  "
            << halvex::platform::ServiceStateName(status.state) << "\n"
            << "                                ("
            << ((accepted & halvex::platform::kAcceptStop) ? "STOPPABLE" : "NOT_STOPPABLE") << ", "
            << ((accepted & halvex::platform::kAcceptPauseContinue) ? "PAUSABLE" : "NOT_PAUSABLE")
            << ", "
            << ((accepted & halvex::platform::kAcceptShutdown) ? "ACCEPTS_SHUTDOWN"
                                                               : "IGNORES_SHUTDOWN")
            << ")\n"
            << "        WIN32_EXIT_CODE    : " << status.win32_exit_code << "  (0x"
            << Hex(status.win32_exit_code) << ")\n"
            << "        SERVICE_EXIT_CODE  : " << status.service_specific_exit_code << "  (0x"
            << Hex(status.service_specific_exit_code) << ")\n"
            << "        CHECKPOINT         : 0x" << Hex(status.check_point) << "\n"
            << "        WAIT_HINT          : 0x" << Hex(status.wait_hint_ms) << "\n"
            << "        PID                : " << status.pid << "\n";
}

void PrintConfig(const ServiceConfig& config) {
  static const char* const kStartNames[] = {"BOOT_START", "SYSTEM_START", "AUTO_START",
                                            "DEMAND_START", "DISABLED"};
  static const char* const kErrorControlNames[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  std::cout << "[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " << config.name << "\n"
            << "        TYPE               : " << Hex(config.service_type) << "  "
            << TypeName(config.service_type) << "\n"
            << "        START_TYPE         : " << config.start_type << "   "
            << (config.start_type < 5 ? kStartNames[config.start_type] : "") << "\n"
            << "        ERROR_CONTROL      : " << config.error_control << "   "
            << (config.error_control < 4 ? kErrorControlNames[config.error_control] : "") << "\n"
            << "        BINARY_PATH_NAME   : " << config.image_path << "\n"
            << "        DISPLAY_NAME       : " << config.display_name << "\n";
}

int Fail(const char* call, const ServiceError& error) {
  std::cout << "[SC] " << call << " FAILED " << error.code() << ":\n\n" << error.what() << "\n\n";
  return 1;
}

int Usage() {
  std::cerr << "Usage: halvex-sc <command> <service name>\n"
               "Commands: query, qc, start, pause, continue, stop, interrogate\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string command = argv[1];
  std::string name = argv[2];
  ServiceControl control = ServiceControl::kInterrogate;
  if (command == "pause") {
    control = ServiceControl::kPause;
  } else if (command == "continue") {
    control = ServiceControl::kContinue;
  } else if (command == "stop") {
    control = ServiceControl::kStop;
  } else if (command == "interrogate") {
    control = ServiceControl::kInterrogate;
  } else if (command != "query" && command != "qc" && command != "start") {
    return Usage();
  }

  ServiceManager manager;
  ServiceConfig config;
  try {
    config = manager.Open(name);
  } catch (const ServiceError& error) {
    return Fail("OpenService", error);
  } catch (const std::exception& error) {
    return Fail("OpenService", ServiceError(halvex::platform::kErrorAccessDenied, error.what()));
  }
  try {
    if (command == "qc") {
      PrintConfig(config);
      return 0;
    }
    if (command == "query") {
      PrintStatus(name, manager.QueryStatus(name));
      return 0;
    }
    if (command == "start") {
      ServiceStatus status;
      try {
        status = manager.Start(name, kWait);
      } catch (const ServiceError& error) {
        return Fail("StartService", error);
      }
      PrintStatus(name, status);
      // A start the service itself refused: it is stopped again, with its exit code and the
      // reason it wrote to the event log.
      if (status.state == ServiceState::kStopped && status.win32_exit_code != 0) {
        const std::string reason = manager.StartFailure(name);
        if (!reason.empty()) std::cout << "\n" << reason << "\n";
        return 1;
      }
      return 0;
    }
    std::chrono::milliseconds wait =
        control == ServiceControl::kInterrogate ? std::chrono::milliseconds(0) : kWait;
    ServiceStatus status;
    try {
      status = manager.Control(name, control, wait);
    } catch (const ServiceError& error) {
      return Fail("ControlService", error);
    }
    PrintStatus(name, status);
    return 0;
  } catch (const ServiceError& error) {
    return Fail("QueryServiceStatus", error);
  } catch (const std::exception& error) {
    return Fail("QueryServiceStatus",
                ServiceError(halvex::platform::kErrorAccessDenied, error.what()));
  }
}
