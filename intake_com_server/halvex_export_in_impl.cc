/*
 * Carries one client object from its settings to its intake calls. The constructor reads the
 * settings and then opens the journal with them; RequestData unpacks the client's bytes and passes
 * them on together with the object itself, through whose interface the intake connects, logs and
 * reaches the database. Settings are read once, so a change reaches objects made later.
 */
#include "intake_com_server/halvex_export_in_impl.h"

#include <memory>
#include <optional>

#include "common/data_folders.h"
#include "common/database_logon.h"
#include "common/journal_program.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "platform/registry/registry.h"

namespace halvex {

THalvexExportIn::THalvexExportIn(Journal& journal) : journal_(journal) { ReadSettings(); }

THalvexExportIn::~THalvexExportIn() {
  // An exception that left a destructor would end the process, so a failing disconnect is
  // swallowed here.
  try {
    if (session_.Connected()) session_.Disconnect();
  } catch (const std::exception&) {
    // The session goes with the object either way.
  }
  WriteLog("HALVEX MERVO IN finalization...", true);
  journal_.Close();
}

void THalvexExportIn::ReadSettings() {
  {
    // The key is created when missing; without rights (or without a store) every value keeps
    // its default and the object is made all the same. A value of the wrong type fails.
    std::unique_ptr<platform::Registry> registry;
    bool key_open = false;
    try {
      registry = std::make_unique<platform::Registry>(platform::RegAccess::kFull);
      key_open = OpenSettingsKey(*registry, SettingsKey, true);
    } catch (const platform::RegistryStoreDamaged&) {
      throw;  // no defaults from a damaged store: the object is not made
    } catch (const platform::RegistryError&) {
      key_open = false;
    }
    if (key_open) {
      // The reads stand outside the try above: a RegistryError from opening means defaults, while
      // one from a value passes on and stops the construction.
      SettingsReader read(*registry, true);
      mervo_in_files_ = read.Integer(kMervoInFiles, kDefaultMervoInFiles);
      server_name_ = read.Text(kServerName, kDefaultServerName);
      schema_ = read.Text(kShema, kDefaultShema);
      folder_in_ = read.Text(kFolderIn, "");
      client_home_ = read.Integer(kOraHome, kDefaultOraHome);
      extended_logs_ = SettingFlagOn(read.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs));
      intake_record_days_ = read.Integer(kIntakeRecordDays, kDefaultIntakeRecordDays);
      keep_files_days_ = read.Integer(kKeepFilesDays, kDefaultKeepFilesDays);
      const DatabaseLogon logon = ReadDatabaseLogon(*registry);
      db_user_name_ = logon.user_name;
      db_password_ = logon.password;
    }
  }
  // Comes after the settings because the journal needs its folder and the days to keep; without a
  // key these are the member defaults.
  CreateJournal();
  WriteLog("HALVEX MERVO IN initialization...", true);
}

void THalvexExportIn::CreateJournal() {
  journal_.SetKeepFilesDays(keep_files_days_);
  journal_.CreateJournal(folder_in_);
  journal_date_ = DateTime::Now();
  xml_copy_prefix_ = journal_.XmlCopyPrefix();
}

void THalvexExportIn::WriteLog(const std::string& text, bool enabled) {
  journal_.WriteLog(text, enabled);
}

void THalvexExportIn::Connect() {
  // The settings are handed over at each connect, so a connect after a disconnect starts from the
  // same values.
  session_.SetHome(client_home_);
  session_.SetServer(server_name_);
  session_.SetUsername(db_user_name_);
  session_.SetPassword(db_password_);
  session_.Connect();
}

void THalvexExportIn::Disconnect() { session_.Disconnect(); }

std::string THalvexExportIn::stored_documents_folder() const {
  return ProgramDataFolder(kComIntakeJournal.program);
}

int32_t THalvexExportIn::RequestData(const platform::com::Variant& xml_file) {
  // Stays empty when the variant holds no byte array, which keeps that case apart from an array of
  // zero bytes. The span points into the caller's variant and is used during this call.
  std::optional<std::span<const uint8_t>> bytes;
  if (const auto* array = std::get_if<platform::com::ByteArray>(&xml_file)) {
    bytes = array->bytes();
  }
  return intake::RequestData(*this, bytes);
}

}  // namespace halvex
