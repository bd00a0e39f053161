/*
 * Fills an ExportSettings from two registry keys, the general one and the one for mail, and checks
 * the mail part separately. The values are stored one by one in a fixed order, and the callbacks
 * in `steps` are called in between, so the caller can act on a value even if a later read fails.
 * The sharing and working folders get a closing slash here, so that file names can be appended
 * directly.
 */
#include "export_service/export_settings.h"

#include "common/data_folders.h"
#include "common/database_logon.h"
#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "common/settings_reader.h"
#include "common/sharing_folder.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace halvex {

namespace {

// Turns "/data/out" into "/data/out/" and leaves a closing slash alone. An empty name would become
// "/", so callers test for empty first.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A default folder is the program's own, so its missing parents are made too; when it cannot
// be made, the run that needs it reports the failure.
void CreateDefaultFolder(const std::string& folder) {
  try {
    CreateDataFolder(folder);
  } catch (const std::exception&) {
  }
}

}  // namespace

// A value below the minimum gives the default, not the minimum; the minimum itself is accepted,
// and there is no upper limit.
int32_t AcceptedPartSize(int32_t value) {
  return value >= kMinMaxXMLCutSize ? value : kDefaultMaxXMLCutSize;
}

void ReadExportSettings(ExportSettings& settings, const SettingsReadSteps& steps) {
  platform::Registry registry;
  const bool key_open = OpenSettingsKey(registry, SettingsKey, false);
  SettingsReader read(registry, key_open);

  // A missing value and an empty one differ here: just the missing one gets the default folder.
  if (read.Exists(kFolderSharing)) {
    // An empty value names no folder: it stays empty (the run refuses it) rather than becoming
    // the root of the file system.
    settings.sharing_folder = registry.ReadString(kFolderSharing);
    // A value of nothing but blanks counts as empty.
    if (Trim(settings.sharing_folder).empty()) settings.sharing_folder.clear();
  } else {
    settings.sharing_folder = DefaultSharingFolder();
    CreateDefaultFolder(settings.sharing_folder);
  }
  if (!settings.sharing_folder.empty())
    settings.sharing_folder = WithSlash(settings.sharing_folder);

  const int32_t part_size = read.Integer(kMaxXMLCutSize, kDefaultMaxXMLCutSize);
  settings.max_part_size = AcceptedPartSize(part_size);
  // Passes on the refused number rather than its replacement, so the journal can show what was
  // configured.
  if (settings.max_part_size != part_size) steps.refused_part_size(part_size);

  settings.debug_copies = read.Integer(kMervoOutFiles, kDefaultMervoOutFiles);
  settings.server_name = read.Text(kServerName, kDefaultServerName);
  settings.schema = read.Text(kShema, kDefaultShema);
  settings.interval = read.Integer(kInterval, kDefaultInterval);
  settings.journal_folder = read.Text(kFolderOut, "");
  settings.source_data = read.Integer(kSourceData, kDefaultSourceData);
  settings.client_type = read.Integer(kClientType, kDefaultClientType);
  settings.trn_date = DateTime(read.Float(kTrnDate, kDefaultTrnDate));
  settings.client_home = read.Integer(kOraHome, kDefaultOraHome);
  settings.prices = read.Text(kPrices, kDefaultPrices);
  // Exactly 1 turns the extended lines on; any other number leaves them off.
  settings.extended_logs = read.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs) == 1;
  settings.retry_interval = read.Integer(kTimeOutInterval, kDefaultTimeOutInterval);
  // Must follow the assignment directly above, because the service's callback reads the interval
  // from these same settings.
  steps.retry_interval_read();
  settings.retry_limit = read.Integer(kTimeOutCount, kDefaultTimeOutCount);
  steps.retry_limit_read();

  const std::string work_folder = read.Text(kFolderExport, "");
  // Unlike the sharing folder, an empty working folder is treated as missing and gets the default.
  if (work_folder.empty()) {
    settings.work_folder = ProgramDataFolder(kExportServiceJournal.program);
    CreateDefaultFolder(settings.work_folder);
  } else {
    settings.work_folder = WithSlash(work_folder);
  }

  settings.exchange_type = read.Integer(kTypeChange, kDefaultTypeChange);
  settings.keep_files_days = read.Integer(kKeepFilesDays, kDefaultKeepFilesDays);

  // Without the key an empty logon replaces whatever user and password the settings held before.
  const DatabaseLogon logon = key_open ? ReadDatabaseLogon(registry) : DatabaseLogon();
  settings.db_user = logon.user_name;
  settings.db_password = logon.password;
  registry.CloseKey();

  // When the mail key cannot be opened, settings.smtp keeps its earlier content.
  if (OpenSettingsKey(registry, MervoSmtpKey, false)) {
    SettingsReader smtp(registry, true);
    settings.smtp = ReadSmtpSettings(smtp);
    registry.CloseKey();
  }
  // Comes from a constant, not from the registry; ServiceStart tests this value as the archive
  // password.
  settings.mail_marker = kExportMarker;
}

void CheckMailSettings(const SmtpSettings& smtp) {
  struct Required {
    bool needed;
    const std::string& value;
    const char* setting;
    const char* missing;
  };
  // Login and password are demanded only when authentication is exactly 1; server, sender and
  // recipient are needed in either case.
  const bool login = smtp.use_authentication == 1;
  // The order of the entries decides which gap is reported, since the first one found throws.
  for (const Required& r :
       {Required{true, smtp.server, kSMTPServer, "Error. SMTP server is not set!"},
        Required{login, smtp.login, kSMTPLogin, "Error. Login is not set!"},
        Required{login, smtp.password, kSMTPPass, "Error. Password is not set!"},
        Required{true, smtp.sender, kSMTPSender, "Error. Sender address is not set!"},
        Required{true, smtp.recipient, kSMTPGet, "Error. Receiver address is not set!"}}) {
    if (r.needed && r.value.empty()) {
      throw EMailError(std::string("Error. Preparation mail. ") + r.missing, r.setting, r.value);
    }
  }
}

}  // namespace halvex
