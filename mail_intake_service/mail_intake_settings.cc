#include "mail_intake_service/mail_intake_settings.h"

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/registry/registry.h"

namespace halvex {

namespace {

int32_t IntegerOr(platform::Registry& registry, const char* name, int32_t default_value) {
  return registry.ValueExists(name) ? registry.ReadInteger(name) : default_value;
}

std::string TextOr(platform::Registry& registry, const char* name) {
  return registry.ValueExists(name) ? registry.ReadString(name) : std::string();
}

}  // namespace

MailIntakeSettings ReadMailIntakeSettings(const std::string& default_import_folder) {
  MailIntakeSettings settings;
  settings.MailMarker = kIntakeMarker;
  platform::Registry registry;

  std::string import_folder;
  if (registry.OpenKey(SettingsKey, false)) {
    settings.FolderMervoInSrvc = TextOr(registry, kFolderMervoInSrvc);
    import_folder = TextOr(registry, kCFolderMervoImport);
    settings.CIntervalMervoInSrvc =
        IntegerOr(registry, kCIntervalMervoInSrvc, kDefaultCIntervalMervoInSrvc);
    settings.TimeOutInterval = IntegerOr(registry, kTimeOutInterval, kDefaultTimeOutInterval);
    settings.TimeOutCount = IntegerOr(registry, kTimeOutCount, kDefaultTimeOutCount);
    settings.ExtendedLogs =
        SettingFlagOn(IntegerOr(registry, kMervoExtendedLogs, kDefaultMervoExtendedLogs));
    settings.WebExtendedLogs =
        SettingFlagOn(IntegerOr(registry, kWebExtendedLogs, kDefaultWebExtendedLogs));
    const int32_t max_mb = IntegerOr(registry, kMaxUnzipFileSizeMB, kDefaultMaxUnzipFileSizeMB);
    settings.MaxUnzipFileSize = uint64_t(max_mb > 0 ? max_mb : kDefaultMaxUnzipFileSizeMB) << 20;
    const int32_t letter_mb = IntegerOr(registry, kMaxLetterSizeMB, 0);
    settings.MaxLetterSize =
        letter_mb > 0 ? uint64_t(letter_mb) << 20 : DefaultMaxLetterSize(settings.MaxUnzipFileSize);
    registry.CloseKey();
  }
  settings.ImportFolder = import_folder.empty() ? default_import_folder : import_folder + "/";

  if (registry.OpenKey(MervoSmtpKey, false)) {
    // Read only for the conversion of account values stored as text.
    ReadAccountValue(registry, kSMTPLogin);
    ReadAccountValue(registry, kSMTPPass);
    registry.CloseKey();
  }

  if (registry.OpenKey(MervoPop3Key, false)) {
    settings.POP3Port = static_cast<uint16_t>(IntegerOr(registry, kPOP3Port, kDefaultPOP3Port));
    settings.POP3Server = TextOr(registry, kPOP3Server);
    settings.POP3Login = ReadAccountValue(registry, kPOP3Login);
    settings.POP3Pass = ReadAccountValue(registry, kPOP3Pass);
    registry.CloseKey();
  }
  return settings;
}

}  // namespace halvex
