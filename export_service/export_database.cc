/*
 * Keeps one database session and the stored-procedure components bound to it. The constructor
 * makes a component for each table entry under the design schema, and Connect logs on and then has
 * fSetShema put the configured schema in its place. Proc finds these components by design name;
 * AheadProc keeps a second set, made on demand, that takes its procedure names from the first.
 * Cursors can outlive the session, so CloseAllCursors belongs before Disconnect at the end of a
 * run.
 */
#include "export_service/export_database.h"

#include <stdexcept>
#include <string>

#include "common/component_schema.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "platform/database/db_error.h"

namespace halvex {

namespace db = platform::db;

// The table's order becomes the order of procs_. The first string is the key that Proc compares
// exactly, case included; the second is the bare member, to which DesignProcedureName adds schema
// and package.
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

// "P_GET_POS_LIST" becomes "VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_POS_LIST".
std::string DesignProcedureName(std::string_view member) {
  return std::string(kDesignSchema) + "." + kExportPackage + "." + std::string(member);
}

// Needs no connection: it only names the components. emitent_info_ stands outside the table, so
// Proc("ospGetConfig") throws.
ExportDatabase::ExportDatabase()
    : package_(&session_, &components_, "opPack"),
      emitent_info_(&session_, &components_, "ospGetConfig") {
  session_.SetAutoCommit(true);
  package_.SetPackageName(std::string(kDesignSchema) + "." + kExportPackage);
  emitent_info_.SetStoredProcName(DesignProcedureName("fnc_get_emitent_info"));
  for (const ProcedureComponentDef& def : ExportProcedureComponents()) {
    // Passing components_ enters the component in the list that fSetShema walks; without it the
    // procedure would keep the design schema.
    auto proc = std::make_unique<db::StoredProc>(&session_, &components_, def.component);
    proc->SetStoredProcName(DesignProcedureName(def.member));
    procs_.push_back(std::move(proc));
  }
}

ExportDatabase::~ExportDatabase() = default;

bool ExportDatabase::Connect(const ExportSettings& settings, Journal& journal) {
  bool result = false;
  bool connecting = true;
  try {
    // A session left open is ended first, so that the logon below uses the settings of this run.
    if (session_.Connected()) session_.Disconnect();
    // Only the low eight bits reach the session: 3 stays 3, 257 becomes 1.
    session_.SetHome(settings.client_home & 0xFF);
    session_.SetServer(settings.server_name);
    session_.SetUsername(settings.db_user);
    session_.SetPassword(settings.db_password);
    session_.Connect();
    result = session_.Connected();
    // Cleared only after the logon, so the handler can tell a schema failure from a connection
    // failure and name the right setting.
    connecting = false;
    ShowOraErrors = false;
    fSetShema(components_, settings.schema);
  } catch (const std::exception& e) {
    journal.WriteLog(std::string("Connect ERROR! (") + e.what() + ")", true);
    // The settings the failure comes from: the logon when the server refused it, the server
    // otherwise, or the schema once connected.
    const auto* db_error = dynamic_cast<const db::DbError*>(&e);
    if (!connecting) {
      journal.WriteLog(SettingLine(SettingsKey, kShema, settings.schema), true);
    } else if (db_error != nullptr && db_error->kind() == db::DbErrorKind::kLoginRefused) {
      journal.WriteLog(SettingLine(SettingsKey, kDBUserName, settings.db_user), true);
      journal.WriteLog(SettingLine(SettingsKey, kDBPassword, settings.db_password), true);
    } else {
      journal.WriteLog(SettingLine(SettingsKey, kServerName, settings.server_name), true);
      journal.WriteLog(SettingLine(SettingsKey, kOraHome, settings.client_home), true);
    }
  }
  return result;
}

void ExportDatabase::Disconnect() {
  if (session_.Connected()) session_.Disconnect();
}

void ExportDatabase::RollbackOpenTransaction() {
  if (session_.InTransaction()) session_.Rollback();
}

// The reference stays valid as long as this object: procs_ is filled only in the constructor and
// holds each component by pointer.
db::StoredProc& ExportDatabase::Proc(std::string_view component) {
  for (const auto& proc : procs_) {
    if (proc->Name() == component) return *proc;
  }
  throw std::out_of_range("No stored procedure component " + std::string(component));
}

db::StoredProc& ExportDatabase::AheadProc(std::string_view component) {
  // New slots are null until first use. Index i means the same procedure in both vectors.
  if (ahead_procs_.size() != procs_.size()) ahead_procs_.resize(procs_.size());
  for (size_t i = 0; i < procs_.size(); ++i) {
    if (procs_[i]->Name() != component) continue;
    std::unique_ptr<db::StoredProc>& ahead = ahead_procs_[i];
    // Made without components_, so the schema rewriting passes it by; the name is therefore copied
    // on every call, which brings in the schema of the latest Connect.
    if (!ahead) ahead = std::make_unique<db::StoredProc>(&session_);
    ahead->SetStoredProcName(procs_[i]->StoredProcName());  // nothing when it is the same
    return *ahead;
  }
  throw std::out_of_range("No stored procedure component " + std::string(component));
}

void ExportDatabase::CloseAllCursors() {
  // The session is about to end, which drops whatever is left on the server: errors go.
  for (const auto& proc : procs_) {
    // Each close has its own try, so one failing cursor does not leave the later ones open.
    try {
      proc->Close();
    } catch (const std::exception&) {
    }
  }
  try {
    session_.CancelAhead();
  } catch (const std::exception&) {
  }
}

// The package variable is read anew on each call and narrowed to 32 bits.
int32_t ExportDatabase::GvEmitent() {
  return static_cast<int32_t>(package_.GetVariable("GV_EMITENT").AsInteger());
}

int32_t ExportDatabase::GvFilial() {
  return static_cast<int32_t>(package_.GetVariable("GV_FILIAL").AsInteger());
}

std::string ExportDatabase::EmitentInfo() {
  // The function's return value arrives as the parameter RESULT, so it must be executed before the
  // read.
  emitent_info_.Execute();
  return emitent_info_.ParamByName("RESULT").AsString();
}

DateTime ExportDatabase::ServerDate() {
  // Without a fixed clock every call asks the server, so the session must be connected.
  return fixed_clock_ ? fixed_clock_->server : fGetSysDate(session_);
}

DateTime ExportDatabase::LocalNow() const {
  return fixed_clock_ ? fixed_clock_->local : DateTime::Now();
}

}  // namespace halvex
