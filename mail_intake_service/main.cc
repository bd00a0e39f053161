// HalvexMervoInSrvc: the mail intake service program. Run by the service manager it is the
// service HalvexMervoInService; "INSTALL", "UNINSTALL" and "SILENT" register and remove it,
// and "FOREGROUND" runs it in a terminal or under a supervisor (service_application.h).
#include <memory>

#include "common/journal.h"
#include "common/journal_program.h"
#include "common/module_path.h"
#include "mail_intake_service/co_halvex_export_in.h"
#include "mail_intake_service/halvex_mervo_in_service.h"
#include "platform/service/service.h"
#include "platform/service/service_application.h"

namespace {

const halvex::platform::ServiceProgramHelp kHelp = {
    "HalvexMervoInSrvc: the Halvex mail intake service. At its interval it takes the web\n"
    "side's letters from the POP3 mailbox, saves their archives in the import folder and hands\n"
    "each document to the COM intake server HalvexExportIn.",
    {
        {"HALVEX_LOG_DIR",
         "the journal folder when FolderMervoInSrvc is empty, and the folder of events.log\n"
         "                        (events no system log takes); default /var/log/halvex"},
        {"HALVEX_DATA_DIR",
         "the root of the data folders (default /var/lib/halvex): the import folder in\n"
         "                        HalvexMervoInSrvc/ when CFolderMervoImport is empty"},
        {"HALVEX_DBUS_ADDRESS", "the bus of the COM intake server (default: the system bus)"},
    }};

}  // namespace

int main(int argc, char** argv) {
  halvex::Journal& journal = halvex::ProcessJournal(halvex::kMailIntakeJournal);
  int code = 0;
  {
    halvex::THalvexMervoInService service_object(
        journal, [] { return halvex::CoHalvexExportIn_::Create(); }, halvex::GetModulePath());
    halvex::platform::Service service(halvex::THalvexMervoInService::Properties(),
                                      service_object.Handlers());
    code = halvex::platform::RunServiceApplication(service, argc, argv, kHelp);
  }
  journal.Close();
  return code;
}
