#include "http_intake_service/halvex_mervo_server_model.h"

#include <exception>

#include "common/database_logon.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "platform/base/codepage.h"
#include "platform/database/db_error.h"
#include "platform/registry/registry.h"

namespace halvex {

namespace db = platform::db;

TdmHalvexMervoServerModel::TdmHalvexMervoServerModel(Journal& journal)
    : session_(),
      // The component names are those the database layer reports errors with.
      lost_card_proc_(&session_, &components_, "ospUpdLostCardRequest"),
      change_holder_proc_(&session_, &components_, "ospUpdChangeHolderRequest"),
      journal_(journal) {
  ReadSettings();
  CreateJournal();
  WriteLog("Halvex Mervo Server initialization...", true);
  SetupSession();
  ApplySchema();
}

TdmHalvexMervoServerModel::~TdmHalvexMervoServerModel() {
  try {
    if (session_.Connected()) session_.Disconnect();
  } catch (const std::exception&) {
    // The session goes with the model either way.
  }
  journal_.Close();
}

void TdmHalvexMervoServerModel::ReadSettings() {
  platform::Registry registry(platform::RegAccess::kFull);
  // The service creates the settings key when it is missing; without rights it goes on with
  // the defaults. Its account may read the settings, not change them: read-only there.
  const bool key_open = OpenSettingsKey(registry, SettingsKey, true);
  SettingsReader settings(registry, key_open);
  server_name_ = settings.Text(kServerName, kDefaultServerName);
  schema_ = settings.Text(kShema, kDefaultShema);
  database_home_ = settings.Integer(kOraHome, kDefaultOraHome);
  extended_logs_ = SettingFlagOn(settings.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs));
  folder_in_ = settings.Text(kFolderIn, "");
  keep_files_days_ = settings.Integer(kKeepFilesDays, kDefaultKeepFilesDays);
  http_port_ = settings.Integer(kHTTPMervoServerPort, kDefaultHTTPMervoServerPort);
  const DatabaseLogon logon = key_open ? ReadDatabaseLogon(registry) : DatabaseLogon();
  db_user_name_ = logon.user_name;
  db_password_ = logon.password;
  secure_key_ = Utf8ToCp1251(settings.Account(kSecureKey));
  journal_.SetExtendedLogs(extended_logs_);
}

void TdmHalvexMervoServerModel::CreateJournal() {
  journal_.SetKeepFilesDays(keep_files_days_);
  journal_.CreateJournal(folder_in_);
}

void TdmHalvexMervoServerModel::SetupSession() {
  session_.SetHome(database_home_);
  session_.SetServer(server_name_);
  session_.SetUsername(db_user_name_);
  session_.SetPassword(db_password_);
}

void TdmHalvexMervoServerModel::ApplySchema() {
  // The database layer checks every part of the name before it reaches SQL, so a schema
  // setting that is no plain identifier fails the first call, never changes what runs.
  lost_card_proc_.SetStoredProcName(schema_ + "." + kLostCardRequestProc);
  change_holder_proc_.SetStoredProcName(schema_ + "." + kChangeHolderRequestProc);
}

namespace {

// Sets the input parameters common to both procedures.
void SetCommonParams(db::StoredProc& proc, int32_t client_id, int32_t client_type,
                     const std::string& card_number, const std::string& date_create) {
  proc.ParamByName("P_CLIENT_ID").SetAsInteger(client_id);
  proc.ParamByName("P_CLIENT_TYPE").SetAsInteger(client_type);
  proc.ParamByName("P_CARD_NUMBER").SetAsString(card_number);
  proc.ParamByName("P_DATE_CREATE").SetAsString(date_create);
  proc.ParamByName("P_SEND_STATE").SetAsInteger(1);
}

}  // namespace

// Each row is one transaction that holds nothing but the procedure's call, so the call is made
// as one statement that the server commits by itself (or undoes when it fails): the row costs one
// round trip instead of three (begin, call, commit). A session that is not connected, before the
// call or after it failed, is an error of the whole remote call, as a transaction that cannot be
// started or rolled back is.
bool TdmHalvexMervoServerModel::InsertLostCardRequest(int32_t request_id, int32_t client_id,
                                                      int32_t client_type,
                                                      const std::string& card_number,
                                                      const std::string& comment,
                                                      const std::string& date_create) {
  RequireSession();
  try {
    db::StoredProc& proc = lost_card_proc_;
    if (!proc.Prepared()) proc.Prepare();
    proc.ParamByName("P_LOST_CARD_REQ_ID").SetAsInteger(request_id);
    proc.ParamByName("P_LOST_COMMENT").SetAsString(comment);
    SetCommonParams(proc, client_id, client_type, card_number, date_create);
    proc.Execute();
    if (proc.ParamByName("P_RESULT").AsInteger() == -1) {
      WriteLog("LostCard requests are not supported", true);
    } else {
      WriteLog("LostCard request ID = " + std::to_string(request_id) + " inserted", false);
    }
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error while insert LostCard request: ") + e.what(), false);
    RequireSession();
    return false;
  }
}

bool TdmHalvexMervoServerModel::InsertChangeHolderRequest(int32_t request_id, int32_t client_id,
                                                          int32_t client_type,
                                                          const std::string& card_number,
                                                          const std::string& new_name,
                                                          const std::string& date_create) {
  RequireSession();
  try {
    db::StoredProc& proc = change_holder_proc_;
    if (!proc.Prepared()) proc.Prepare();
    proc.ParamByName("P_CH_CARD_HOLDER_REQ_ID").SetAsInteger(request_id);
    proc.ParamByName("P_CARD_HOLDER_NAME").SetAsString(new_name);
    SetCommonParams(proc, client_id, client_type, card_number, date_create);
    proc.Execute();
    WriteLog("Change holder request ID = " + std::to_string(request_id) + " inserted", false);
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("Error while insert change holder request: ") + e.what(), false);
    RequireSession();
    return false;
  }
}

void TdmHalvexMervoServerModel::RequireSession() {
  if (!session_.Connected()) {
    throw db::DbError(db::DbErrorKind::kSessionLost, "", "The session is not connected");
  }
}

}  // namespace halvex
