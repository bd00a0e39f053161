// halvex-sc: the service control manager on the command line, written like sc.exe.
//
//   halvex-sc query [NAME] | qc NAME | start NAME | pause NAME | continue NAME | stop NAME |
//             interrogate NAME | boot | supervise NAME USER | --help
//
// start, pause, continue and stop wait (at most 30 seconds) until the service has left the
// pending state and then show its status; a start the service refused shows the reason it
// logged, and query shows why a stopped service is not started again. query without a name
// shows every registered service. boot starts every registered service whose start type is
// automatic. supervise is the supervisor that every start runs (service_supervisor.h). Exit
// code 0 on success, 1 on any failure (the Windows error number is in the text; an exit code
// cannot hold it).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/service_error.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_supervisor.h"

namespace {

using halvex::platform::ServiceConfig;
using halvex::platform::ServiceControl;
using halvex::platform::ServiceError;
using halvex::platform::ServiceManager;
using halvex::platform::ServiceState;
using halvex::platform::ServiceStatus;

constexpr std::chrono::milliseconds kWait{30000};

constexpr char kUsage[] =
    "halvex-sc: the Halvex service manager, with the commands of Windows' sc.\n"
    "\n"
    "Usage: halvex-sc <command> [service name]\n"
    "  query [NAME]       the status of the service; without a name, of every registered one\n"
    "  qc NAME            its registration: start type, program, display name\n"
    "  start NAME         start it and wait until it runs; when it stops instead, show why\n"
    "  pause NAME         pause it and wait for the outcome\n"
    "  continue NAME      continue it and wait for the outcome\n"
    "  stop NAME          stop it and wait for the outcome\n"
    "  interrogate NAME   ask the running service for its status\n"
    "  boot               start every registered service whose start type is automatic (2)\n"
    "                     and report each outcome (run at boot by halvex.service)\n"
    "  supervise NAME USER  the supervisor that every start runs (not for use by hand): it\n"
    "                     runs the service as USER and starts it again 3 seconds after an\n"
    "                     end that nobody asked for, at most 3 times in 10 minutes\n"
    "  --help, -h, /?     show this text\n"
    "Exit code 0 on success, 1 on any failure (the Windows error number is in the text).\n"
    "\n"
    "Environment:\n"
    "  HALVEX_REGISTRY     the registry store (default /var/lib/halvex/registry.db)\n"
    "  HALVEX_RUN_DIR      the folder of the services' control sockets (default /run/halvex)\n"
    "  HALVEX_ENVIRONMENT  the environment file of the services\n"
    "                      (default /etc/halvex/environment)\n"
    "  HALVEX_SERVICE_USER the user that the account LocalSystem stands for (default halvex)\n"
    "A service starts with the variables of the environment file (KEY=VALUE lines) over PATH\n"
    "and LANG=C.UTF-8, never with the environment of halvex-sc, under the account of its\n"
    "registration (ObjectName): LocalSystem is the system user halvex, never root.\n";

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
            << "        DISPLAY_NAME       : " << config.display_name << "\n"
            << "        SERVICE_START_NAME : " << config.account << "\n";
}

int Fail(const char* call, const ServiceError& error) {
  std::cout << "[SC] " << call << " FAILED " << error.code() << ":\n\n" << error.what() << "\n\n";
  return 1;
}

// Any other failure of the layer below (the registry store) as the manager's error: a
// damaged store is no denied access.
ServiceError AsServiceError(const std::exception& error) {
  if (const auto* service_error = dynamic_cast<const ServiceError*>(&error)) {
    return *service_error;
  }
  return halvex::platform::RegistryFailure(error);
}

int Usage() {
  std::cerr << kUsage;
  return 1;
}

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-help" || arg == "/help" || arg == "-h" || arg == "/h" ||
         arg == "-?" || arg == "/?" || arg == "help";
}

// A start that the service itself refused: it is stopped again, with its exit code and the
// reason it wrote to the event log. True when that is the outcome.
bool ShowRefusedStart(const ServiceManager& manager, const std::string& name,
                      const ServiceStatus& status) {
  if (status.state != ServiceState::kStopped || status.win32_exit_code == 0) return false;
  const std::string reason = manager.StartFailure(name);
  if (!reason.empty()) std::cout << "\n" << reason << "\n";
  return true;
}

// query: the status, and for a stopped service the reason its last run left (a refused start,
// or why its supervisor does not start it again).
void PrintStatusAndReason(const ServiceManager& manager, const std::string& name) {
  const ServiceStatus status = manager.QueryStatus(name);
  PrintStatus(name, status);
  if (status.state != ServiceState::kRunning && status.win32_exit_code != 0) {
    const std::string reason = manager.StartFailure(name);
    if (!reason.empty()) std::cout << "\n" << reason << "\n";
  }
}

// Every registered service's name; nullopt, with the failure shown, when the store cannot be
// read.
std::optional<std::vector<std::string>> RegisteredNames(const ServiceManager& manager) {
  try {
    return manager.ServiceNames();
  } catch (const std::exception& error) {
    Fail("EnumServicesStatus", AsServiceError(error));
    return std::nullopt;
  }
}

// query without a name: every registered service, as sc query lists them.
int QueryAll(const ServiceManager& manager) {
  const std::optional<std::vector<std::string>> names = RegisteredNames(manager);
  if (!names) return 1;
  if (names->empty()) std::cout << "[SC] No service is registered.\n";
  int code = 0;
  for (const std::string& name : *names) {
    try {
      PrintStatusAndReason(manager, name);
    } catch (const std::exception& error) {
      std::cout << "\nSERVICE_NAME: " << name << "\n";
      code = Fail("QueryServiceStatus", AsServiceError(error));
    }
  }
  return code;
}

// boot: every registered service whose start type is automatic is started, one after the
// other; each outcome is reported. Exit code 1 when one of them does not run.
int Boot(ServiceManager& manager) {
  const std::optional<std::vector<std::string>> names = RegisteredNames(manager);
  if (!names) return 1;
  int code = 0;
  int started = 0;
  for (const std::string& name : *names) {
    try {
      const ServiceConfig config = manager.Open(name);
      if (config.start_type != halvex::platform::kStartAutomatic || config.marked_for_delete) {
        continue;
      }
      ++started;
      const ServiceStatus before = manager.QueryStatus(name);
      if (before.state != ServiceState::kStopped) {
        std::cout << "[SC] " << name << ": already "
                  << halvex::platform::ServiceStateName(before.state) << "\n";
        continue;
      }
      const ServiceStatus status = manager.Start(name, kWait);
      if (status.state == ServiceState::kRunning) {
        std::cout << "[SC] " << name << ": started, RUNNING\n";
        continue;
      }
      code = 1;
      std::cout << "[SC] " << name << ": did not start, "
                << halvex::platform::ServiceStateName(status.state) << " " << status.win32_exit_code
                << "\n";
      const std::string reason = manager.StartFailure(name);
      if (!reason.empty()) std::cout << "        " << reason << "\n";
    } catch (const std::exception& error) {
      const ServiceError service_error = AsServiceError(error);
      std::cout << "[SC] " << name << ": StartService FAILED " << service_error.code() << ": "
                << service_error.what() << "\n";
      code = 1;
    }
  }
  if (started == 0) std::cout << "[SC] No service is registered to start automatically.\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && IsHelp(argv[1])) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  ServiceManager manager;
  if (argc == 2 && command == "query") return QueryAll(manager);
  if (argc == 2 && command == "boot") return Boot(manager);
  if (argc == 4 && command == "supervise") {
    return halvex::platform::RunServiceSupervisor(argv[2], argv[3]);
  }
  if (argc != 3) return Usage();
  const std::string name = argv[2];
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

  ServiceConfig config;
  try {
    config = manager.Open(name);
  } catch (const std::exception& error) {
    return Fail("OpenService", AsServiceError(error));
  }
  try {
    if (command == "qc") {
      PrintConfig(config);
      return 0;
    }
    if (command == "query") {
      PrintStatusAndReason(manager, name);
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
      return ShowRefusedStart(manager, name, status) ? 1 : 0;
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
  } catch (const std::exception& error) {
    return Fail("QueryServiceStatus", AsServiceError(error));
  }
}
