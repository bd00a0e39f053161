/*
 * Builds the settings of the mail intake from three registry keys (general, SMTP and POP3) through
 * one Registry object, opened and closed for each in turn. A key that does not open is passed
 * over, and the fields read from it keep their initial values.
 */
#include "mail_intake_service/mail_intake_settings.h"

#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "platform/registry/registry.h"

namespace halvex {

MailIntakeSettings ReadMailIntakeSettings(const std::string& default_import_folder) {
  MailIntakeSettings settings;
  settings.MailMarker = kIntakeMarker;
  platform::Registry registry;

  std::string import_folder;
  if (OpenSettingsKey(registry, SettingsKey, false)) {
    SettingsReader read(registry, true);
    settings.FolderMervoInSrvc = read.Text(kFolderMervoInSrvc, "");
    import_folder = read.Text(kCFolderMervoImport, "");
    settings.CIntervalMervoInSrvc =
        read.Integer(kCIntervalMervoInSrvc, kDefaultCIntervalMervoInSrvc);
    settings.TimeOutInterval = read.Integer(kTimeOutInterval, kDefaultTimeOutInterval);
    settings.TimeOutCount = read.Integer(kTimeOutCount, kDefaultTimeOutCount);
    settings.ExtendedLogs =
        SettingFlagOn(read.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs));
    settings.WebExtendedLogs =
        SettingFlagOn(read.Integer(kWebExtendedLogs, kDefaultWebExtendedLogs));
    const int32_t max_mb = read.Integer(kMaxUnzipFileSizeMB, kDefaultMaxUnzipFileSizeMB);
    // Widened to 64 bits before the shift from megabytes to bytes: 4096 MB gives 4294967296, which
    // 32 bits cannot hold. Zero or a negative value falls back to the default.
    settings.MaxUnzipFileSize = uint64_t(max_mb > 0 ? max_mb : kDefaultMaxUnzipFileSizeMB) << 20;
    // Here 0 stands for not set: the limit is then derived from MaxUnzipFileSize, which must
    // therefore be filled first.
    const int32_t letter_mb = read.Integer(kMaxLetterSizeMB, 0);
    settings.MaxLetterSize =
        letter_mb > 0 ? uint64_t(letter_mb) << 20 : DefaultMaxLetterSize(settings.MaxUnzipFileSize);
    settings.IntakeRecordDays = read.Integer(kIntakeRecordDays, kDefaultIntakeRecordDays);
    settings.KeepFilesDays = read.Integer(kKeepFilesDays, kDefaultKeepFilesDays);
    registry.CloseKey();
  }
  // Users of the folder append file names to it directly, so the configured one gets its slash
  // here; the default is taken as it stands and must already end in one.
  settings.ImportFolder = import_folder.empty() ? default_import_folder : import_folder + "/";

  if (OpenSettingsKey(registry, MervoSmtpKey, false)) {
    // Read only for the conversion of account values stored as text.
    SettingsReader smtp(registry, true);
    smtp.Account(kSMTPLogin);
    smtp.Account(kSMTPPass);
    registry.CloseKey();
  }

  if (OpenSettingsKey(registry, MervoPop3Key, false)) {
    SettingsReader pop3(registry, true);
    settings.POP3Port = static_cast<uint16_t>(pop3.Integer(kPOP3Port, kDefaultPOP3Port));
    settings.POP3Server = pop3.Text(kPOP3Server, "");
    settings.POP3Login = pop3.Account(kPOP3Login);
    settings.POP3Pass = pop3.Account(kPOP3Pass);
    registry.CloseKey();
  }
  return settings;
}

}  // namespace halvex
