// Where a service is registered and where a running service keeps its control files.
//
// Registration: HKEY_LOCAL_MACHINE "System\ControlSet001\Services\" + service name.
// Run folder: $HALVEX_RUN_DIR, else /run/halvex. A running service holds, named after its
// service name in lower case (service names compare without regard to letter case):
//   <name>.lock  a write lock held for the life of the process, with the process id in it;
//   <name>.sock  the control socket (Unix domain, stream);
//   <name>.exit  written when the process ends: the exit codes of the run and, after a failed
//                start, the reason the service logged; after an unexpected end that is not
//                followed by a new start, the supervisor's account of it (given up, and why);
//   <name>.supervisor  a write lock held by the service's supervisor (service_supervisor.h) for
//                as long as it watches the service, with its process id in it;
//   <name>.restart  while the supervisor waits to start the service again: the exit codes of
//                the unexpected end and what happens next, in the form of the exit file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex::platform {

inline constexpr char kServicesKey[] = "System\\ControlSet001\\Services\\";

// kServicesKey + name.
std::string ServiceKeyPath(const std::string& service_name);

// $HALVEX_RUN_DIR when set and not empty, else "/run/halvex".
std::string DefaultRunDir();

struct ServiceRunFiles {
  std::string lock;
  std::string socket;
  std::string exit;
  std::string supervisor;
  std::string restart;
};

// The control files of `service_name` in `run_dir`. Throws ServiceError(kErrorInvalidName)
// for a name that cannot name a file (empty, with "/" or a control character, "." or "..")
// and for a socket path longer than a Unix socket address can hold.
ServiceRunFiles RunFilesFor(const std::string& run_dir, const std::string& service_name);

// The id of the process that holds the lock file `lock_path`, or 0 when the file is missing or
// no process holds it. Only looks: never takes the lock, so it cannot disturb a starting service.
int LockHolderPid(const std::string& lock_path);

// The exit codes a service process leaves behind in its exit file.
struct ServiceExitCodes {
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  std::string reason;  // the event text of a failed start; one line
};
// nullopt when the file is missing or unreadable.
std::optional<ServiceExitCodes> ReadExitFile(const std::string& path);
// Replaces the file atomically (write and rename); false when it cannot be written.
bool WriteExitFile(const std::string& path, const ServiceExitCodes& codes);

}  // namespace halvex::platform
