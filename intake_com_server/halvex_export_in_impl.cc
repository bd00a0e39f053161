#include "intake_com_server/halvex_export_in_impl.h"

#include <memory>
#include <optional>

#include "common/data_folders.h"
#include "common/database_logon.h"
#include "common/journal_program.h"
#include "common/settings.h"
#include "platform/registry/registry.h"

namespace halvex {

THalvexExportIn::THalvexExportIn(Journal& journal) : journal_(journal) { ReadSettings(); }

THalvexExportIn::~THalvexExportIn() {
  try {
    if (FSession.Connected()) FSession.Disconnect();
  } catch (const std::exception&) {
    // The session goes with the object either way.
  }
  WriteLog("HALVEX MERVO IN finalization...", true);
  journal_.Close();
}

void THalvexExportIn::ReadSettings() {
  {
    // The key is created when missing; without rights (or without a store) every value takes
    // its default and the object is made all the same. A value of the wrong type fails.
    std::unique_ptr<platform::Registry> registry;
    bool key_open = false;
    try {
      registry = std::make_unique<platform::Registry>(platform::RegAccess::kFull);
      key_open = registry->OpenKey(SettingsKey, true);
    } catch (const platform::RegistryStoreDamaged&) {
      throw;  // no defaults from a damaged store: the object is not made
    } catch (const platform::RegistryError&) {
      key_open = false;
    }
    auto exists = [&](const char* name) { return key_open && registry->ValueExists(name); };
    auto integer = [&](const char* name, int32_t fallback) {
      return exists(name) ? registry->ReadInteger(name) : fallback;
    };
    auto text = [&](const char* name, const std::string& fallback) {
      return exists(name) ? registry->ReadString(name) : fallback;
    };
    FMervoInFiles = integer(kMervoInFiles, kDefaultMervoInFiles);
    FServerName = text(kServerName, kDefaultServerName);
    FShema = text(kShema, kDefaultShema);
    FFolderIn = text(kFolderIn, "");
    FOraHome = integer(kOraHome, kDefaultOraHome);
    FExtendedLogs = SettingFlagOn(integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs));
    const DatabaseLogon logon = key_open ? ReadDatabaseLogon(*registry) : DatabaseLogon();
    db_user_name_ = logon.user_name;
    db_password_ = logon.password;
  }
  CreateJournal();
  WriteLog("HALVEX MERVO IN initialization...", true);
}

void THalvexExportIn::CreateJournal() {
  journal_.CreateJournal(FFolderIn);
  FJournalDate = DateTime::Now();
  FXmlCopyPrefix = journal_.XmlCopyPrefix();
}

void THalvexExportIn::WriteLog(const std::string& text, bool enabled) {
  journal_.WriteLog(text, enabled);
}

void THalvexExportIn::Connect() {
  FSession.SetHome(FOraHome);
  FSession.SetServer(FServerName);
  FSession.SetUsername(db_user_name_);
  FSession.SetPassword(db_password_);
  FSession.Connect();
}

void THalvexExportIn::Disconnect() { FSession.Disconnect(); }

std::string THalvexExportIn::stored_documents_folder() const {
  return ProgramDataFolder(kComIntakeJournal.program);
}

int32_t THalvexExportIn::RequestData(const platform::com::Variant& xml_file) {
  std::optional<std::span<const uint8_t>> bytes;
  if (const auto* array = std::get_if<platform::com::ByteArray>(&xml_file)) {
    bytes = array->bytes();
  }
  return intake::RequestData(*this, bytes);
}

}  // namespace halvex
