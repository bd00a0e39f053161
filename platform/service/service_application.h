// The entry of a service program: what its main() calls with its service object.
//
//   int main(int argc, char** argv) {
//     halvex::platform::Service service(properties, handlers);
//     return halvex::platform::RunServiceApplication(service, argc, argv);
//   }
//
// Switches (any letter case, with "/" or "-" in front, "--" too):
//   INSTALL     register the service (service_installer.h), then run on_after_install;
//   UNINSTALL   remove the registration;
//   SILENT      with either: print nothing; otherwise the outcome goes to stdout
//               ("Service installed successfully", or the error);
//   FOREGROUND  run as the service in this process, for a terminal or a supervisor such as
//               systemd: SIGTERM and SIGINT stop it, events are echoed to stderr;
//   HELP, H, ?  print what the program is, its switches and the environment it reads to stdout
//               and end with 0.
// Any other argument is an error: it is named, the help follows on stderr, and the program
// ends with 2 before anything else runs.
// Without switches the program runs as the service when the manager started it; otherwise it
// says that it could not connect to the service controller and ends with 1.
// on_create runs first in every mode but help and errors. Returns the process exit code.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/service/service.h"

namespace halvex::platform {

// What the help says of one program beyond what every service program has in common.
struct ServiceProgramHelp {
  std::string about;  // what the program is, in a line or two
  // The environment variables the program reads besides those of every service program
  // (HALVEX_REGISTRY, HALVEX_RUN_DIR, HALVEX_EVENTLOG_FILE), with their meaning.
  std::vector<std::pair<std::string, std::string>> environment;
};

int RunServiceApplication(Service& service, int argc, char** argv,
                          const ServiceProgramHelp& help = {});

// The exit code of a command line that asks for the help or holds a wrong switch, after the
// help or the error is printed as RunServiceApplication prints them; nullopt for any other.
// For a program that does work of its own before RunServiceApplication.
std::optional<int> AnswerHelpOrWrongSwitch(const Service& service, int argc, char** argv,
                                           const ServiceProgramHelp& help);

// The help text of a service program named `program` (as it was called).
std::string ServiceProgramUsage(const Service& service, const std::string& program,
                                const ServiceProgramHelp& help);

}  // namespace halvex::platform
