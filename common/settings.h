// The configuration contract of the system: registry key paths, value names and the defaults
// that stand in for missing values. Every program reads its settings through these names.
//
// All keys lie under HKEY_LOCAL_MACHINE. REG_SZ values are UTF-8 text in the store; account
// values (logins, passwords, secret settings) are REG_BINARY scrambled with the account key
// (common/registry_binary_string.h). A flag counts as on only when it holds exactly 1, except
// `IsAutoStart` and `MervoOutFiles`, which count as on for any value but 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvex {

// Key paths.
inline constexpr char SettingsKey[] = "SOFTWARE\\Halvex\\DBServer";
inline constexpr char MervoProductKey[] = "SOFTWARE\\Zorvat\\Halvex\\Halvex_Mervo";
inline constexpr char MervoScheduleKey[] = "SOFTWARE\\Halvex\\DBServer\\Mervo_Schedule";
inline constexpr char MervoSmtpKey[] = "SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo\\";
inline constexpr char MervoPop3Key[] = "SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo\\";

// Every registry value the programs read, one line each: the key, the constant that names the
// value in the code, the value's name, its type as `halvex-reg add /t` takes it (REG_ACCOUNT: a
// scrambled account value, REG_BINARY in the store), and whether it holds a secret (a secret's
// value is never written to a journal or an event). The programs read values only through
// these constants. doc/halvex-settings.5.md tells what each one does; a test checks that it
// names exactly these values.
#define HALVEX_SETTING_VALUES(X)                                                       \
  X(SettingsKey, kServerName, "ServerName", "REG_SZ", false)                           \
  X(SettingsKey, kShema, "Shema", "REG_SZ", false)                                     \
  X(SettingsKey, kOraHome, "OraHome", "REG_DWORD", false)                              \
  X(SettingsKey, kDBUserName, "DBUserName", "REG_SZ", false)                           \
  X(SettingsKey, kDBPassword, "DBPassword", "REG_ACCOUNT", true)                       \
  X(SettingsKey, kInterval, "Interval", "REG_DWORD", false)                            \
  X(SettingsKey, kSourceData, "SourceData", "REG_DWORD", false)                        \
  X(SettingsKey, kClientType, "ClientType", "REG_DWORD", false)                        \
  X(SettingsKey, kTypeChange, "TypeChange", "REG_DWORD", false)                        \
  X(SettingsKey, kTrnDate, "TrnDate", "REG_BINARY", false)                             \
  X(SettingsKey, kFolderIn, "FolderIn", "REG_SZ", false)                               \
  X(SettingsKey, kFolderOut, "FolderOut", "REG_SZ", false)                             \
  X(SettingsKey, kFolderExport, "FolderExport", "REG_SZ", false)                       \
  X(SettingsKey, kFolderSharing, "FolderSharing", "REG_SZ", false)                     \
  X(SettingsKey, kFolderMervoInSrvc, "FolderMervoInSrvc", "REG_SZ", false)             \
  X(SettingsKey, kCFolderMervoImport, "CFolderMervoImport", "REG_SZ", false)           \
  X(SettingsKey, kCIntervalMervoInSrvc, "CIntervalMervoInSrvc", "REG_DWORD", false)    \
  X(SettingsKey, kPrices, "Prices", "REG_SZ", false)                                   \
  X(SettingsKey, kMervoExtendedLogs, "MervoExtendedLogs", "REG_DWORD", false)          \
  X(SettingsKey, kTimeOutInterval, "TimeOutInterval", "REG_DWORD", false)              \
  X(SettingsKey, kTimeOutCount, "TimeOutCount", "REG_DWORD", false)                    \
  X(SettingsKey, kCurrentLanguageId, "CurrentLanguageId", "REG_DWORD", false)          \
  X(SettingsKey, kHTTPMervoServerPort, "HTTPMervoServerPort", "REG_DWORD", false)      \
  X(SettingsKey, kSecureKey, "SecureKey", "REG_ACCOUNT", true)                         \
  X(SettingsKey, kMaxXMLCutSize, "MaxXMLCutSize", "REG_DWORD", false)                  \
  X(SettingsKey, kMervoOutFiles, "MervoOutFiles", "REG_DWORD", false)                  \
  X(SettingsKey, kMervoInFiles, "MervoInFiles", "REG_DWORD", false)                    \
  X(SettingsKey, kWebExtendedLogs, "WebExtendedLogs", "REG_DWORD", false)              \
  X(SettingsKey, kMaxUnzipFileSizeMB, "MaxUnzipFileSizeMB", "REG_DWORD", false)        \
  X(SettingsKey, kMaxLetterSizeMB, "MaxLetterSizeMB", "REG_DWORD", false)              \
  X(SettingsKey, kIntakeRecordDays, "IntakeRecordDays", "REG_DWORD", false)            \
  X(SettingsKey, kKeepFilesDays, "KeepFilesDays", "REG_DWORD", false)                  \
  X(SettingsKey, kAccountKey, "AccountKey", "REG_SZ", true)                            \
  X(SettingsKey, kArchiveKey, "ArchiveKey", "REG_SZ", true)                            \
  X(MervoSmtpKey, kSMTPUseAuthentication, "SMTPUseAuthentication", "REG_DWORD", false) \
  X(MervoSmtpKey, kSMTPPort, "SMTPPort", "REG_DWORD", false)                           \
  X(MervoSmtpKey, kSMTPServer, "SMTPServer", "REG_SZ", false)                          \
  X(MervoSmtpKey, kSMTPLogin, "SMTPLogin", "REG_ACCOUNT", true)                        \
  X(MervoSmtpKey, kSMTPPass, "SMTPPass", "REG_ACCOUNT", true)                          \
  X(MervoSmtpKey, kSMTPSender, "SMTPSender", "REG_SZ", false)                          \
  X(MervoSmtpKey, kSMTPGet, "SMTPGet", "REG_SZ", false)                                \
  X(MervoPop3Key, kPOP3Port, "POP3Port", "REG_DWORD", false)                           \
  X(MervoPop3Key, kPOP3Server, "POP3Server", "REG_SZ", false)                          \
  X(MervoPop3Key, kPOP3Login, "POP3Login", "REG_ACCOUNT", true)                        \
  X(MervoPop3Key, kPOP3Pass, "POP3Pass", "REG_ACCOUNT", true)                          \
  X(MervoPop3Key, kPOP3Get, "POP3Get", "REG_SZ", false)                                \
  X(MervoScheduleKey, kIsAutoStart, "IsAutoStart", "REG_DWORD", false)                 \
  X(MervoScheduleKey, kScheduleType, "ScheduleType", "REG_DWORD", false)               \
  X(MervoScheduleKey, kTimeList, "TimeList", "REG_SZ", false)                          \
  X(MervoScheduleKey, kRepeatEveryTimeHMS, "RepeatEveryTimeHMS", "REG_DWORD", false)   \
  X(MervoProductKey, kInstallPath, "Path", "REG_SZ", false)

#define HALVEX_SETTING_NAME(key, constant, name, type, secret) \
  inline constexpr char constant[] = name;
HALVEX_SETTING_VALUES(HALVEX_SETTING_NAME)
#undef HALVEX_SETTING_NAME

struct SettingValue {
  const char* key;   // one of the key paths above
  const char* name;  // the value's name
  const char* type;  // "REG_SZ", "REG_DWORD", "REG_BINARY" or "REG_ACCOUNT"
  bool secret;
};

inline constexpr SettingValue kSettingValues[] = {
#define HALVEX_SETTING_ENTRY(key, constant, name, type, secret) {key, name, type, secret},
    HALVEX_SETTING_VALUES(HALVEX_SETTING_ENTRY)
#undef HALVEX_SETTING_ENTRY
};

// The entry of value `name` of `key` (names compare without regard to letter case, as the
// registry's do), or nullptr when the programs read no such value.
const SettingValue* FindSettingValue(std::string_view key, std::string_view name);

// Defaults of missing values (text values not listed default to the empty text).
inline constexpr char kDefaultServerName[] = "VASTRON";
inline constexpr char kDefaultShema[] = "VASTRON5";
inline constexpr int32_t kDefaultOraHome = 0;
inline constexpr int32_t kDefaultInterval = 86400;
inline constexpr int32_t kDefaultSourceData = 1;
inline constexpr int32_t kDefaultClientType = 0;
inline constexpr int32_t kDefaultTypeChange = 0;
inline constexpr double kDefaultTrnDate = 38718.0;  // 2006-01-01 00:00
inline constexpr int32_t kDefaultCIntervalMervoInSrvc = 86400;
inline constexpr char kDefaultPrices[] = "1111011";
inline constexpr int32_t kDefaultMervoExtendedLogs = 0;
inline constexpr int32_t kDefaultTimeOutInterval = 90;
inline constexpr int32_t kDefaultTimeOutCount = 3;
inline constexpr int32_t kDefaultCurrentLanguageId = 25;
inline constexpr int32_t kDefaultHTTPMervoServerPort = 8085;
inline constexpr int32_t kDefaultMaxXMLCutSize = 1500000;
inline constexpr int32_t kMinMaxXMLCutSize = 1024;  // smaller values are replaced by the default
inline constexpr int32_t kDefaultMervoOutFiles = 0;
inline constexpr int32_t kDefaultMervoInFiles = 0;
inline constexpr int32_t kDefaultWebExtendedLogs = 0;
// The largest file an intake archive may unpack to, in megabytes; 0 or less = the default.
inline constexpr int32_t kDefaultMaxUnzipFileSizeMB = 512;
// The largest letter the mail intake takes from the mailbox, in megabytes; 0 or less, or
// missing, = MaxUnzipFileSizeMB and two fifths more: base64 adds a third to an archive of that
// size and its line breaks another 2.6 %; the rest is room for the letter's headers and text.
constexpr uint64_t DefaultMaxLetterSize(uint64_t max_unzip_file_size) {
  return max_unzip_file_size + max_unzip_file_size * 2 / 5;
}
// The days the intake's records keep a document, a letter or an archive after it was last
// recorded (common/record_file.h); 0 or less = the default.
inline constexpr int32_t kDefaultIntakeRecordDays = 42;
// Days the programs keep their journals and the files kept once their work is done (delivered
// and refused archives, document copies); 0 keeps everything (common/kept_files.h).
inline constexpr int32_t kDefaultKeepFilesDays = 92;
inline constexpr int32_t kDefaultSMTPUseAuthentication = 0;
inline constexpr int32_t kDefaultSMTPPort = 25;
inline constexpr int32_t kDefaultPOP3Port = 110;
// A missing FolderSharing is this folder in the export service's data folder
// (common/sharing_folder.h).
inline constexpr char kSharingFolderName[] = "Sharing";
// The numbers their readers can use; the settings applet stores no other.
// SMTPPort (export service), POP3Port (mail intake service), HTTPMervoServerPort (HTTP intake
// service, which refuses to start on another): a TCP port.
inline constexpr int32_t kMinPort = 1;
inline constexpr int32_t kMaxPort = 65535;
// CIntervalMervoInSrvc, seconds: 0 runs the mail intake's passes back to back.
inline constexpr int32_t kMinCIntervalMervoInSrvc = 0;
// TimeOutInterval, seconds: the export service's retry timer never fires at 0.
inline constexpr int32_t kMinTimeOutInterval = 1;
// TimeOutCount: the applet accepts at most 10 retries.
inline constexpr int32_t kMinTimeOutCount = 0;
inline constexpr int32_t kMaxTimeOutCount = 10;
// The longest account value, in bytes of its windows-1251 form.
inline constexpr int kMaxAccountValueLength = 250;

// The flag rule of the settings: on only when the stored number is exactly 1.
bool SettingFlagOn(int32_t value);

}  // namespace halvex
