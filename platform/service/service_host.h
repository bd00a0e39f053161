// Runs a service object as a service: takes the service's lock in the run folder, opens its
// control socket, runs the control thread, the service thread and the main loop, and leaves
// the exit codes behind when the process ends. Used by RunServiceApplication.
#pragma once

#include "platform/service/service.h"

namespace halvex::platform {

class ServiceHost {
 public:
  // Environment through which the manager tells a process it was started as a service: the
  // service name, and the descriptor to close once the control socket is ready.
  static constexpr char kServiceNameVariable[] = "HALVEX_SERVICE_NAME";
  static constexpr char kReadyFdVariable[] = "HALVEX_SERVICE_READY_FD";
  // Where the manager (or the service's supervisor) puts that descriptor for the program.
  static constexpr int kReadyFd = 3;

  // Runs `service` until it has stopped; returns the process exit code (0 after a normal stop,
  // 1 when the start failed or the service could not run at all). In the foreground the
  // framework's events are also written to stderr. SIGTERM and SIGINT mean stop in both modes.
  // REQUIRES: called once, on the main thread, before the program starts threads of its own
  // (the two signals are blocked for every thread the process makes afterwards, and for
  // programs it starts unless they unblock them).
  static int Run(Service& service, bool foreground);

 private:
  class HostedRun;
};

}  // namespace halvex::platform
