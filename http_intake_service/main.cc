// HalvexMervoServer: the HTTP intake service. The switches INSTALL, UNINSTALL, SILENT and
// FOREGROUND are those of every service program (platform/service/service_application.h).
#include <memory>

#include "common/journal.h"
#include "common/journal_program.h"
#include "http_intake_service/halvex_mervo_server_controller.h"
#include "platform/service/service.h"
#include "platform/service/service_application.h"

int main(int argc, char** argv) {
  using halvex::THalvexMervoServerController;
  halvex::Journal& journal = halvex::ProcessJournal(halvex::kHttpIntakeJournal);

  // The handlers reach the controller, which needs the service's main loop: it is made right
  // after the service, before any handler can run.
  std::unique_ptr<THalvexMervoServerController> controller;
  halvex::platform::ServiceHandlers handlers;
  handlers.on_start = [&](halvex::platform::Service&, bool& started) {
    controller->ServiceStart(started);
  };
  handlers.on_pause = [&](halvex::platform::Service&, bool& paused) {
    controller->ServicePause(paused);
  };
  handlers.on_continue = [&](halvex::platform::Service&, bool& continued) {
    controller->ServiceContinue(continued);
  };
  handlers.on_stop = [&](halvex::platform::Service&, bool& stopped) {
    controller->ServiceStop(stopped);
  };
  halvex::platform::Service service(THalvexMervoServerController::Properties(), handlers);
  controller = std::make_unique<THalvexMervoServerController>(journal, service.io_context());
  int exit_code = halvex::platform::RunServiceApplication(service, argc, argv);
  controller.reset();
  return exit_code;
}
