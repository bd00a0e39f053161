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
        {"HALVEX_LOG_DIR",
         "the journal folder when FolderIn is empty, and the folder of events.log\n"
         "                        (events no system log takes); default /var/log/halvex"},
        {"PGSERVICEFILE",
         "the libpq connection service file whose section ServerName names the database"},
        {"HALVEX_PG_HOMES", "database client homes, service files separated by \":\" (OraHome)"},
    }};

}  // namespace

int main(int argc, char** argv) {
  halvex::Journal& journal = halvex::ProcessJournal(halvex::kHttpIntakeJournal);
  auto controller = std::make_unique<halvex::THalvexMervoServerController>(journal);
  halvex::platform::Service service(halvex::THalvexMervoServerController::Properties(),
                                    controller->Handlers());
  int exit_code = halvex::platform::RunServiceApplication(service, argc, argv, kHelp);
  controller.reset();  // a server still running stops while the service's main loop exists
  return exit_code;
}
