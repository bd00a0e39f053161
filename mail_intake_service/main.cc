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

int main(int argc, char** argv) {
  halvex::Journal& journal = halvex::ProcessJournal(halvex::kMailIntakeJournal);
  int code = 0;
  {
    halvex::THalvexMervoInService service_object(
        journal, [] { return halvex::CoHalvexExportIn_::Create(); }, halvex::GetModulePath());
    halvex::platform::Service service(halvex::THalvexMervoInService::Properties(),
                                      service_object.Handlers());
    code = halvex::platform::RunServiceApplication(service, argc, argv);
  }
  journal.Close();
  return code;
}
