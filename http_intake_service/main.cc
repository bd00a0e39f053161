// HalvexMervoServer: the HTTP intake service. The switches INSTALL, UNINSTALL, SILENT and
// FOREGROUND are those of every service program (platform/service/service_application.h).
#include <memory>

#include "common/journal.h"
#include "common/journal_program.h"
#include "http_intake_service/halvex_mervo_server_controller.h"
#include "platform/service/service.h"
#include "platform/service/service_application.h"

namespace {

const halvex::platform::ServiceProgramHelp kHelp = {
    "HalvexMervoServer: the Halvex HTTP intake service. It serves the remote functions\n"
    "ReceiveLostCardRequest and ReceiveChangeHolderRequest at /halvex_receiver on the port of\n"
    "HTTPMervoServerPort and stores each request through the database package.",
    {
        {"HALVEX_LOG_DIR", "the journal folder when FolderIn is empty (default /var/log/halvex)"},
        {"PGSERVICEFILE",
         "the libpq connection service file whose section ServerName names the database"},
        {"HALVEX_PG_HOMES", "database client homes, service files separated by \":\" (OraHome)"},
    }};

}  // namespace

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
  int exit_code = halvex::platform::RunServiceApplication(service, argc, argv, kHelp);
  controller.reset();
  return exit_code;
}
