// The entry of a service program: what its main() calls with its service object.
//
//   int main(int argc, char** argv) {
//     halvex::platform::Service service(properties, handlers);
//     return halvex::platform::RunServiceApplication(service, argc, argv);
//   }
//
// Switches (any letter case, with "/" or "-" in front; other arguments are ignored):
//   INSTALL     register the service (service_installer.h), then run on_after_install;
//   UNINSTALL   remove the registration;
//   SILENT      with either: print nothing; otherwise the outcome goes to stdout
//               ("Service installed successfully", or the error);
//   FOREGROUND  run as the service in this process, for a terminal or a supervisor such as
//               systemd: SIGTERM and SIGINT stop it, events are echoed to stderr.
// Without switches the program runs as the service when the manager started it; otherwise it
// says that it could not connect to the service controller and ends with 1.
// on_create runs first in every mode. Returns the process exit code.
#pragma once

#include "platform/service/service.h"

namespace halvex::platform {

int RunServiceApplication(Service& service, int argc, char** argv);

}  // namespace halvex::platform
