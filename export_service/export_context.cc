/*
 * Builds the database components of an export run and holds the rules by which a section's rows
 * are split over several XML parts. The constructor turns the component table into
 * stored-procedure objects, which sections then fetch by name. For each container a section calls
 * MarkPartStart, writes rows and calls MarkPartEnd; whether the cursor is still open is what
 * carries a section from one part to the next. The row counters span those parts and restart with
 * the cursor. Settings checks, clocks, journal lines and debug copies support that flow.
 */
#include "export_service/export_context.h"

#include <stdexcept>
#include <string>

#include "common/data_folders.h"
#include "common/journal_program.h"
#include "common/component_schema.h"
#include "common/setting_line.h"
#include "export_service/sections/section_parts.h"
#include "platform/base/codepage.h"

namespace halvex {

namespace db = platform::db;

// Built on the first call and shared afterwards. The order matters: the constructor fills procs_
// in it, and ahead_procs_ uses the same indexes.
const std::vector<ProcedureComponentDef>& ExportProcedureComponents() {
  static const std::vector<ProcedureComponentDef> kComponents = {
      // ClientListConfirm and ClientList
      {"ospGetMervoClientListConfirm", "P_GET_MERVO_CLIENT_LIST_CONFIRM"},
      {"ospGetTesvarClientListConfirm", "P_GET_TESVAR_CLIENT_LIST_CONFIRM"},
      {"ospGetBCClientListConfirm", "P_GET_BC_CLIENT_LIST_CONFIRM"},
      {"ospGetClientListMervo2", "P_GET_CLIENT_LIST_MERVO2"},
      {"ospGetClientListTesvar2", "P_GET_CLIENT_LIST_TESVAR2"},
      {"ospGetClientListBC2", "P_GET_CLIENT_LIST_BC2"},
      // InfoData
      {"ospGetServiceList", "P_GET_SERVICE_LIST"},
      {"ospGetEmitentList", "P_GET_EMITENT_LIST"},
      {"ospGetPOSList", "P_GET_POS_LIST"},
      {"ospGetPosPrices", "P_GET_POS_PRICE_LIST"},
      {"ospADGetParams", "p_get_ad_params"},
      {"ospGetHasRfid", "p_get_rfid_params"},
      // ClientData: clients
      {"ospGetClientListExportMervo", "P_GET_CLIENT_LIST_EXPORT_MERVO"},
      {"ospGetClientListExportTesvar", "P_GET_CLIENT_LIST_EXPORT_TESVAR"},
      {"ospGetClientListExportBC", "P_GET_CLIENT_LIST_EXPORT_BC"},
      // ClientData: client-level cursors
      {"ospGetHolderList", "P_GET_HOLDER_LIST"},
      {"ospADGetClientParams", "P_AD_GET_CLIENT_PARAMS"},
      {"ospGetAccountList", "P_GET_ACCOUNT_LIST"},
      {"ospGetCardList", "P_GET_CARD_LIST"},
      {"ospGetTrnList", "P_GET_TRN_LIST"},
      {"ospGetDRRequest", "P_GET_DR_REQUEST"},
      {"ospGetConfirmDRRequest", "P_GET_CONFIRM_DR_REQUEST"},
      {"ospGetDDRequest", "P_GET_DD_REQUEST"},
      {"ospGetConfirmDDRequest", "P_GET_CONFIRM_DD_REQUEST"},
      {"ospGetOILRequest", "P_GET_OIL_REQUEST"},
      {"ospGetConfirmOILRequest", "P_GET_CONFIRM_OIL_REQUEST"},
      {"ospGetConfChHolderRequest", "P_GET_CONF_CH_HOLDER_REQUEST"},
      {"ospGetConfLostCardRequest", "P_GET_CONF_LOST_CARD_REQUEST"},
      {"ospGetOndrak_Trns", "P_GET_ONDRAK_TRNS"},
      {"ospGetMifareClientList", "P_GET_MIFARE_CLIENT_LIST"},
      // ClientData: card-level cursors
      {"ospGetPurseList", "P_GET_PURSE_LIST"},
      {"ospGetBonusCardList", "P_GET_BONUSCARD_LIST"},
      {"ospGetMifareCardList", "P_GET_MIFARE_CARD_LIST"},
  };
  return kComponents;
}

// For example, "P_GET_POS_LIST" gives "VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_POS_LIST".
std::string DesignProcedureName(std::string_view member) {
  return std::string(kDesignSchema) + "." + kExportPackage + "." + std::string(member);
}

TExportContext::TExportContext(Journal& journal, std::string program_path)
    : opPack(&osSession, &components_, "opPack"),
      ospGetConfig(&osSession, &components_, "ospGetConfig"),
      journal_(journal),
      program_path_(std::move(program_path)) {
  osSession.SetAutoCommit(true);
  opPack.SetPackageName(std::string(kDesignSchema) + "." + kExportPackage);
  ospGetConfig.SetStoredProcName(DesignProcedureName("fnc_get_emitent_info"));
  // opPack and ospGetConfig are separate members outside this table, so Proc does not find them.
  for (const ProcedureComponentDef& def : ExportProcedureComponents()) {
    auto proc = std::make_unique<db::StoredProc>(&osSession, &components_, def.component);
    proc->SetStoredProcName(DesignProcedureName(def.member));
    procs_.push_back(std::move(proc));
  }
}

TExportContext::~TExportContext() = default;

// A linear search by component name, not by procedure name. The reference stays good for the life
// of the context, because procs_ is filled only in the constructor.
db::StoredProc& TExportContext::Proc(std::string_view component) {
  for (const auto& proc : procs_) {
    if (proc->Name() == component) return *proc;
  }
  throw std::out_of_range("No stored procedure component " + std::string(component));
}

db::StoredProc& TExportContext::AheadProc(std::string_view component) {
  if (ahead_procs_.size() != procs_.size()) ahead_procs_.resize(procs_.size());
  for (size_t i = 0; i < procs_.size(); ++i) {
    if (procs_[i]->Name() != component) continue;
    std::unique_ptr<db::StoredProc>& ahead = ahead_procs_[i];
    if (!ahead) ahead = std::make_unique<db::StoredProc>(&osSession);
    // Copied on every call, not just at creation: the schema rewriting walks Components(), which
    // does not list this object, so a name taken earlier could still carry the old schema.
    ahead->SetStoredProcName(procs_[i]->StoredProcName());  // nothing when it is the same
    return *ahead;
  }
  throw std::out_of_range("No stored procedure component " + std::string(component));
}

void TExportContext::CloseAllCursors() {
  // The session is about to end, which drops whatever is left on the server: errors go.
  for (const auto& proc : procs_) {
    // Each Close has its own try, so one cursor that fails does not leave the following ones open.
    try {
      proc->Close();
    } catch (const std::exception&) {
    }
  }
  try {
    osSession.CancelAhead();
  } catch (const std::exception&) {
  }
}

int32_t TExportContext::GvEmitent() {
  return static_cast<int32_t>(opPack.GetVariable("GV_EMITENT").AsInteger());
}

int32_t TExportContext::GvFilial() {
  return static_cast<int32_t>(opPack.GetVariable("GV_FILIAL").AsInteger());
}

DateTime TExportContext::ServerDate() {
  // With the clock fixed, the session is not used at all.
  return fixed_clock_.on ? fixed_clock_.server : fGetSysDate(osSession);
}

DateTime TExportContext::LocalNow() const {
  return fixed_clock_.on ? fixed_clock_.local : DateTime::Now();
}

// A value of 500, for example, sets the limit to the default and keeps 500 for the journal line.
// If several values are refused before the journal opens, only the last is reported; a good value
// that follows does not withdraw the pending line.
void TExportContext::SetMaxXMLCutSize(int32_t value) {
  if (value >= kMinMaxXMLCutSize) {
    FMaxXMLCutSize = value;
    return;
  }
  FMaxXMLCutSize = kDefaultMaxXMLCutSize;
  pending_cut_size_ = value;
  cut_size_line_pending_ = true;
  if (journal_.IsOpen()) FlushPendingCutSizeLine();
}

void TExportContext::FlushPendingCutSizeLine() {
  if (!cut_size_line_pending_) return;
  // Cleared before writing, so a later call cannot write the same refusal twice.
  cut_size_line_pending_ = false;
  WriteLog("Too small cash memory (" + std::to_string(pending_cut_size_) + " bytes) for Export! ",
           true);
  WriteLog(SettingLine(SettingsKey, kMaxXMLCutSize, pending_cut_size_), true);
}

bool TExportContext::RowTick() {
  ++FRowTick;
  // The test follows the increment: call 1000 gives false, call 1001 gives true and restarts from
  // 0, so the next true comes at call 2002.
  if (FRowTick > 1000) {
    FRowTick = 0;
    return true;
  }
  return false;
}

void TExportContext::MarkPartStart(XmlDocument& document, XmlElement container,
                                   db::StoredProc& cursor) {
  // An open cursor is the only sign that an earlier part stopped midway. Its counters must then be
  // kept, since the total covers all parts.
  if (!cursor.Active()) {
    FSectionRowCount = 0;
    section_rows_left_out = 0;
    cursor.Execute();
    document.SetAttribute(container, "DataType", "1");
  } else {
    document.SetAttribute(container, "DataType", "2");
  }
}

// A section spread over three parts is marked "1", "2", "3"; one that fits in a single part has
// its "1" replaced by "3". Rows left out are not in DataTypeTotal.
void TExportContext::MarkPartEnd(XmlDocument& document, XmlElement container,
                                 db::StoredProc& cursor) {
  if (!cursor.Eof()) return;
  document.SetAttribute(container, "DataType", "3");
  document.SetAttribute(container, "DataTypeTotal", std::to_string(FSectionRowCount));
  FSectionRowCount = 0;
  section_rows_left_out = 0;
  // Without this the next MarkPartStart would take the finished cursor for a continued one and not
  // execute the procedure again.
  cursor.Close();
}

std::string TExportContext::DataFolder() {
  return ProgramDataFolder(kExportServiceJournal.program);
}

std::string TExportContext::DebugCopyName(std::string_view name) const {
  std::string prefix = journal_.XmlCopyPrefix();
  // Before the journal has been opened the prefix is not set; the copies still belong in the
  // program's data folder, never into whatever the working directory is.
  if (prefix.empty()) prefix = DataFolder() + kExportServiceJournal.copy_prefix;
  // Takes the real time even when FixClock is in force. At 7:08:09 and 12 ms the name ends in
  // "07.08.09.012.xml"; two copies of one name within the same millisecond get the same path.
  const DateTimeFields f = DateTime::Now().Fields();
  return prefix + "LOG_" + std::string(name) + Pad(f.year, 4) + "_" + Pad(f.month, 2) + "_" +
         Pad(f.day, 2) + "_" + Pad(f.hour, 2) + "." + Pad(f.minute, 2) + "." + Pad(f.second, 2) +
         "." + Pad(f.millisecond, 3) + ".xml";
}

void TExportContext::SaveDebugXml(const XmlDocument& document, std::string_view name) {
  if (FMervoOutFiles == 0) return;
  document.SaveToFile(DebugCopyName(name));
}

void TExportContext::SaveDebugText(std::string_view text, std::string_view name) {
  if (FMervoOutFiles == 0) return;
  // A failed copy must not stop the export, so building the name is inside the try as well.
  try {
    WriteTextPartFile(DebugCopyName(name), text);
  } catch (const std::exception&) {
    WriteLog("Error on saving XML (Hint: try to switch off 'MervoOutFiles' in register for 0)",
             FExtendedLogs);
  }
}

}  // namespace halvex
