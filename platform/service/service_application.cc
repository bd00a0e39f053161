#include "platform/service/service_application.h"

#include <strings.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "platform/service/service_error.h"
#include "platform/service/service_host.h"
#include "platform/service/service_installer.h"

namespace halvex::platform {
namespace {

bool HasSwitch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    ++arg;
    if (arg[-1] == '-' && arg[0] == '-') ++arg;  // "--foreground" as GNU tools write it
    if (strcasecmp(arg, name) == 0) return true;
  }
  return false;
}

void Report(bool silent, const std::string& text) {
  if (!silent) std::cout << text << std::endl;
}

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

int RunServiceApplication(Service& service, int argc, char** argv) {
  const ServiceHandlers& handlers = service.handlers();
  if (handlers.on_create) {
    try {
      handlers.on_create(service);
    } catch (const std::exception& e) {
      service.LogMessage(std::string("Service failed on create: ") + e.what());
      return 1;
    }
  }
  bool silent = HasSwitch(argc, argv, "SILENT");
  if (HasSwitch(argc, argv, "INSTALL")) return Install(service, handlers, silent);
  if (HasSwitch(argc, argv, "UNINSTALL")) return Uninstall(service, silent);
  if (HasSwitch(argc, argv, "FOREGROUND")) return ServiceHost::Run(service, true);

  const char* started_as = std::getenv(ServiceHost::kServiceNameVariable);
  if (started_as == nullptr) {
    std::cerr << ServiceErrorText(kErrorFailedServiceControllerConnect) << '\n'
              << "Use " << argv[0] << " -install, -uninstall [-silent] or -foreground."
              << std::endl;
    return 1;
  }
  if (strcasecmp(started_as, service.name().c_str()) != 0) {
    service.LogMessage("The program does not implement the service \"" + std::string(started_as) +
                       "\"");
    return 1;
  }
  return ServiceHost::Run(service, false);
}

}  // namespace halvex::platform
