/*
 * Reads the command line of a service program and picks one of its modes: help, install,
 * uninstall, foreground or managed service. RunServiceApplication first lets
 * AnswerHelpOrWrongSwitch end the run, then calls on_create, and only then acts on the switches.
 * The helpers all compare the normalized names from SwitchName, so the spelling rules live in one
 * place. Errors in installing, uninstalling and on_create are turned into exit code 1 here instead
 * of leaving main as exceptions.
 */
#include "platform/service/service_application.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "platform/service/service_error.h"
#include "platform/service/service_host.h"
#include "platform/service/service_installer.h"

namespace halvex::platform {
namespace {

// The switch an argument names (upper case, without "/", "-" or "--"), or "" when it has no
// switch character in front.
std::string SwitchName(const char* arg) {
  // An empty argument or a plain word ends here with "", which matches no switch, so WrongArgument
  // reports it.
  if (arg[0] != '-' && arg[0] != '/') return std::string();
  ++arg;
  // Only a dash may be doubled: "--help" gives "HELP", but "/-help" gives "-HELP" and counts as
  // unknown. A lone "-" gives "" and is unknown as well.
  if (arg[-1] == '-' && arg[0] == '-') ++arg;  // "--foreground" as GNU tools write it
  std::string name;
  for (; *arg != '\0'; ++arg)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(*arg)));
  return name;
}

// Starts at 1 because argv[0] is the program's name. The name to look for must be in upper case,
// as SwitchName returns it.
bool HasSwitch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (SwitchName(argv[i]) == name) return true;
  }
  return false;
}

bool IsHelp(const std::string& name) { return name == "HELP" || name == "H" || name == "?"; }

// The first argument that is no switch of a service program, or nullptr.
const char* WrongArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = SwitchName(argv[i]);
    if (name != "INSTALL" && name != "UNINSTALL" && name != "SILENT" && name != "FOREGROUND" &&
        !IsHelp(name)) {
      // Returns the argument as it was typed, not the upper-case name, so that the error message
      // quotes what the user wrote.
      return argv[i];
    }
  }
  return nullptr;
}

// Leaves at least one space after the text: at width 22 the 15 letters of "HALVEX_REGISTRY" get 7
// spaces, and a name of 22 or more letters gets one.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void Report(bool silent, const std::string& text) {
  if (!silent) std::cout << text << std::endl;
}

// The registration and on_after_install share one try block, so an exception from either is
// reported as a failed installation with exit code 1. Silent suppresses only the text; the exit
// code still tells the outcome.
int Install(Service& service, const ServiceHandlers& handlers, bool silent) {
  try {
    InstallService(service.properties(), CurrentExecutablePath());
    if (handlers.on_after_install) handlers.on_after_install(service);
  } catch (const std::exception& e) {
    Report(silent, "Service \"" + service.DisplayName() + "\" failed to install with error: \"" +
                       e.what() + "\"");
    return 1;
  }
  Report(silent, "Service installed successfully");
  return 0;
}

int Uninstall(Service& service, bool silent) {
  try {
    UninstallService(service.name());
  } catch (const std::exception& e) {
    Report(silent, "Service \"" + service.DisplayName() + "\" failed to uninstall with error: \"" +
                       e.what() + "\"");
    return 1;
  }
  Report(silent, "Service uninstalled successfully");
  return 0;
}

}  // namespace

std::string ServiceProgramUsage(const Service& service, const std::string& program,
                                const ServiceProgramHelp& help) {
  std::string text;
  if (!help.about.empty()) text += help.about + "\n\n";
  text +=
      "Usage: " + program +
      " [-install | -uninstall] [-silent] | -foreground | -help\n"
      "  -install     register the service " +
      service.name() + " (\"" + service.DisplayName() + "\"),\n" +
      (service.properties().start_type == kStartAutomatic
           ? "               started automatically at boot\n"
           : "               started on demand\n") +
      "  -uninstall   remove its registration\n"
      "  -silent      with -install or -uninstall: report nothing\n"
      "  -foreground  run the service here, in a terminal or under a supervisor such as\n"
      "               systemd; SIGTERM and SIGINT stop it, its events also go to stderr\n"
      "  -help, -h, /?  show this text\n"
      "Switches take any letter case and \"-\", \"--\" or \"/\" in front. Without a switch the\n"
      "program runs as the service when halvex-sc (or the settings applet, or the boot)\n"
      "starts it: halvex-sc start " +
      service.name() +
      "\n\n"
      "Environment:\n";
  std::vector<std::pair<std::string, std::string>> environment = {
      {"HALVEX_REGISTRY", "the registry store (default /var/lib/halvex/registry.db)"},
      {"HALVEX_RUN_DIR", "the folder of the services' control sockets (default /run/halvex)"},
      {"HALVEX_EVENTLOG_FILE", "write the events to this file instead of syslog"},
  };
  // The program's own variables follow the common ones and go through the same padding, so both
  // form one column.
  environment.insert(environment.end(), help.environment.begin(), help.environment.end());
  for (const auto& [name, meaning] : environment) {
    text += "  " + Padded(name, 22) + meaning + "\n";
  }
  text +=
      "Started as a service it has only the variables of /etc/halvex/environment (see\n"
      "halvex-sc --help), whoever starts it, and runs as the user of its account (LocalSystem:\n"
      "the system user halvex), never as root.\n";
  return text;
}

std::optional<int> AnswerHelpOrWrongSwitch(const Service& service, int argc, char** argv,
                                           const ServiceProgramHelp& help) {
  // argv[0] may be absent when argc is 0; the service's name then stands in for the program's.
  const std::string program = argc > 0 ? argv[0] : service.name();
  // Wrong switches are looked for before help, so "-help -bogus" ends with 2 and the usage on
  // stderr, while "-help" alone ends with 0 and the usage on stdout.
  if (const char* wrong = WrongArgument(argc, argv)) {
    std::cerr << program << ": unknown switch \"" << wrong << "\"\n\n"
              << ServiceProgramUsage(service, program, help);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(SwitchName(argv[i]))) {
      std::cout << ServiceProgramUsage(service, program, help);
      return 0;
    }
  }
  return std::nullopt;
}

int RunServiceApplication(Service& service, int argc, char** argv, const ServiceProgramHelp& help) {
  if (std::optional<int> answered = AnswerHelpOrWrongSwitch(service, argc, argv, help)) {
    return *answered;
  }
  const std::string program = argc > 0 ? argv[0] : service.name();
  const ServiceHandlers& handlers = service.handlers();
  // on_create gets the service before Install reads its properties and before the host runs it. A
  // failure goes to LogMessage, not to stdout, so -silent has no effect on it.
  if (handlers.on_create) {
    try {
      handlers.on_create(service);
    } catch (const std::exception& e) {
      service.LogMessage(std::string("Service failed on create: ") + e.what());
      return 1;
    }
  }
  bool silent = HasSwitch(argc, argv, "SILENT");
  // The first match wins: with both -install and -uninstall the service is installed, and either
  // one overrides -foreground. -silent by itself selects no mode, and the program goes on as if
  // started without a switch.
  if (HasSwitch(argc, argv, "INSTALL")) return Install(service, handlers, silent);
  if (HasSwitch(argc, argv, "UNINSTALL")) return Uninstall(service, silent);
  if (HasSwitch(argc, argv, "FOREGROUND")) return ServiceHost::Run(service, true);

  const char* started_as = std::getenv(ServiceHost::kServiceNameVariable);
  // The variable is the sign that the manager started the program. Without it someone ran the
  // program by hand, so the answer goes to stderr with a hint on the switches.
  if (started_as == nullptr) {
    std::cerr << ServiceErrorText(kErrorFailedServiceControllerConnect) << '\n'
              << "Use " << program << " -install, -uninstall [-silent] or -foreground (" << program
              << " --help says more)." << std::endl;
    return 1;
  }
  // Letter case is ignored in the comparison, but a different name is refused, so a registration
  // pointing at the wrong program does not run this service under another's name.
  if (strcasecmp(started_as, service.name().c_str()) != 0) {
    service.LogMessage("The program does not implement the service \"" + std::string(started_as) +
                       "\"");
    return 1;
  }
  return ServiceHost::Run(service, false);
}

}  // namespace halvex::platform
