// HalvexExport_Out: the export service program. Run by the service manager it is the service
// `srvHalvexExport_Out`; "INSTALL", "UNINSTALL" and "SILENT" register and remove it, and
// "FOREGROUND" runs it in a terminal or under a supervisor (service_application.h).
#include <memory>
#include <optional>
#include <string>

#include "common/journal.h"
#include "common/journal_program.h"
#include "common/module_path.h"
#include "common/settings.h"
#include "export_service/export_event_log.h"
#include "export_service/export_service.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_application.h"

namespace {

using halvex::EventCounter;
using halvex::WriteEventLogError;
using halvex::WriteEventLogInfo;

halvex::Journal& ExportJournal() { return halvex::ProcessJournal(halvex::kExportServiceJournal); }

// Program start: the event that the program runs, then the journal (its lock) with the
// running event id for lines that cannot be written.
void InitializeExportService() {
  try {
    WriteEventLogInfo("Utility \"Halvex Mervo Out\" Init...", true);
    ExportJournal().SetEventIdSource([] { return EventCounter.load(); });
  } catch (const std::exception& e) {
    WriteEventLogError(std::string("Error. Init on \"Halvex Mervo Out\": ") + e.what());
  }
}

void FinalizeExportService() {
  WriteEventLogInfo("Utility \"Halvex Mervo Out\" UnInit...", false);
  try {
    ExportJournal().Close();
  } catch (const std::exception& e) {
    WriteEventLogError(std::string("Error. UnInit on \"Halvex Mervo Out\": ") + e.what());
  }
}

// The settings key exists after the service's first start: opened with create at program
// start and held until the end; the outcome is not tested.
std::unique_ptr<halvex::platform::Registry> HoldSettingsKey() {
  try {
    auto registry = std::make_unique<halvex::platform::Registry>();
    registry->OpenKey(halvex::SettingsKey, true);
    return registry;
  } catch (const std::exception&) {
    return nullptr;
  }
}

const halvex::platform::ServiceProgramHelp kHelp = {
    "HalvexExport_Out: the Halvex export service. On its schedule it reads the data to send\n"
    "from the database package, packs it into a password-protected ZIP package and delivers\n"
    "it into the exchange folder or by e-mail.",
    {
        {"HALVEX_LOG_DIR",
         "the journal folder when FolderOut is empty, and the folder of events.log\n"
         "                        (events no system log takes); default /var/log/halvex"},
        {"HALVEX_DATA_DIR",
         "the root of the data folders (default /var/lib/halvex): the working folder and\n"
         "                        the exchange folder \"Sharing\" in HalvexExport_Out/ when unset"},
        {"PGSERVICEFILE",
         "the libpq connection service file whose section ServerName names the database"},
        {"HALVEX_PG_HOMES", "database client homes, service files separated by \":\" (OraHome)"},
    }};

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<halvex::TsrvHalvexExport_Out> service_object;
  halvex::platform::Service service(halvex::TsrvHalvexExport_Out::Properties(),
                                    halvex::TsrvHalvexExport_Out::Handlers(
                                        service_object, ExportJournal(), halvex::GetModulePath()));
  // The help and a wrong switch are answered before the program's start does anything.
  if (std::optional<int> answered =
          halvex::platform::AnswerHelpOrWrongSwitch(service, argc, argv, kHelp)) {
    return *answered;
  }

  InitializeExportService();
  int code = 0;
  {
    std::unique_ptr<halvex::platform::Registry> settings_key = HoldSettingsKey();
    code = halvex::platform::RunServiceApplication(service, argc, argv, kHelp);
    service_object.reset();
  }
  FinalizeExportService();
  return code;
}
