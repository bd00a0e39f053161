// The service control manager as its clients see it: open a registered service by name, query
// its status, start it, and send it pause, continue and stop. Used by the settings applet and
// by halvex-sc.
//
// A registered service is started under the account of its registration ("ObjectName",
// service_account.h: LocalSystem is the system's unprivileged user, never root) by its
// supervisor, "halvex-sc supervise" (service_supervisor.h), run as a detached daemon (its own
// session, stdio on /dev/null but standard error when it is the system journal's stream, so
// that under systemd the unit's journal keeps what a service writes there, JOURNAL_STREAM
// telling it so; working folder "/") with the service environment (service_environment.h) plus
// the registry store and run folder the manager uses. The supervisor becomes the account, runs
// the service's "ImagePath" and runs it again after an end that nobody asked for. Controls
// travel over the service's control socket in the run folder; a service without a live process
// there is stopped, or start pending while its supervisor waits to run it again.
//
// The supervisor program: $HALVEX_SC_PROGRAM when set (tests), else halvex-sc beside the
// calling program, else the installed one.
//
// Failures throw ServiceError with the Windows error number and text, for example
// kErrorServiceDoesNotExist (1060) for a name that is not registered, kErrorServiceNotActive
// (1062) for a control sent to a stopped service, kErrorServiceAlreadyRunning (1056) for a
// start of a running one, kErrorServiceCannotAcceptControl (1061) while it starts or stops,
// kErrorServiceLogonFailed (1069) for an account that cannot be found.
// Not thread-safe: one object per thread (each call opens the registry anew).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service_status.h"

namespace halvex::platform {

struct ServiceConfig {
  std::string name;  // as registered
  std::string display_name;
  std::string image_path;
  uint32_t service_type = 0;
  uint32_t start_type = 0;
  uint32_t error_control = 0;
  std::string account;             // "ObjectName": the account the service runs under
  bool marked_for_delete = false;  // uninstalled while running; goes when it stops
};

class ServiceManager {
 public:
  // How long a start waits for the program to open its control socket (as Windows waits for
  // a service to connect) before it fails with kErrorServiceRequestTimeout.
  static constexpr std::chrono::milliseconds kStartConnectTimeout{30000};

  // The default registry store ($HALVEX_REGISTRY ...) and run folder ($HALVEX_RUN_DIR ...).
  ServiceManager();
  ServiceManager(std::string registry_store_path, std::string run_dir);

  // The registration of `name` (any letter case). Throws kErrorServiceDoesNotExist, and for a
  // registry store that cannot be read RegistryFailure's errors (kErrorRegistryCorrupt for a
  // damaged one, never a missing service).
  ServiceConfig Open(const std::string& name) const;

  // The names of every registered service, as registered, in the store's order. Throws as
  // Open does for the store.
  std::vector<std::string> ServiceNames() const;

  // The current status; a service that is not running is stopped, with the exit codes of its
  // last run (kErrorServiceNeverStarted when it has not run since the run folder was made,
  // kErrorProcessAborted when its process died without ending as a service, whose control
  // socket is then removed), or start pending while its supervisor waits to run it again.
  // Throws kErrorAccessDenied when the process may not look into the run folder.
  ServiceStatus QueryStatus(const std::string& name) const;

  // Starts the service and returns once its process has opened its control socket (or ended).
  // With `wait` > 0 it then waits, at most `wait`, until the state is no longer pending.
  // A start that fails inside the service is no error here: the status says stopped, with the
  // exit code. Throws kErrorServiceAlreadyRunning, kErrorServiceDisabled,
  // kErrorServiceMarkedForDelete, kErrorFileNotFound (no program at the image path),
  // kErrorInvalidData (an environment file that cannot be read), kErrorServiceLogonFailed
  // (the account cannot be found or taken), kErrorAccessDenied (a caller other than root
  // starting a service of another account), kErrorServiceRequestTimeout.
  ServiceStatus Start(const std::string& name,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Sends a control and returns the status the service answered with (a pending state, or the
  // final one when it was there already); with `wait` > 0, the status once no longer pending.
  // A stop while the supervisor waits to run the service again ends the supervisor: the
  // service stays stopped. Throws kErrorServiceNotActive, kErrorInvalidServiceControl,
  // kErrorServiceCannotAcceptControl, kErrorAccessDenied.
  ServiceStatus Control(const std::string& name, ServiceControl control,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  ServiceStatus Pause(const std::string& name,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return Control(name, ServiceControl::kPause, wait);
  }
  ServiceStatus Continue(const std::string& name,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return Control(name, ServiceControl::kContinue, wait);
  }
  ServiceStatus Stop(const std::string& name,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return Control(name, ServiceControl::kStop, wait);
  }

  // Why the service's last run ended without starting, as the service wrote it to the event log
  // ("Service failed on start: ..."), or, after it ended unexpectedly, what its supervisor did
  // (restarts it, or gave up and why); empty when it is running, stopped on request or never
  // ran.
  std::string StartFailure(const std::string& name) const;

  // Polls the status until it is no longer pending or `timeout` has passed; returns the last.
  ServiceStatus WaitWhilePending(const std::string& name, std::chrono::milliseconds timeout) const;

  const std::string& registry_store_path() const { return registry_store_path_; }
  const std::string& run_dir() const { return run_dir_; }

 private:
  ServiceConfig ReadConfig(const std::string& name) const;
  ServiceStatus RunStatus(const ServiceConfig& config) const;
  ServiceStatus WaitWhilePending(const ServiceConfig& config,
                                 std::chrono::milliseconds timeout) const;
  void Launch(const ServiceConfig& config) const;
  // Ends the supervisor that waits to run the service again; the status after.
  ServiceStatus StopWaitingSupervisor(const ServiceConfig& config, int supervisor,
                                      std::chrono::milliseconds wait);

  std::string registry_store_path_;
  std::string run_dir_;
};

}  // namespace halvex::platform
