// The configuration contract of the system: registry key paths, value names and the defaults
// that stand in for missing values. Every program reads its settings through these names.
//
// All keys lie under HKEY_LOCAL_MACHINE. REG_SZ values are UTF-8 text in the store; account
// values (logins, passwords, secret settings) are REG_BINARY scrambled with the account key
// (common/registry_binary_string.h). A flag counts as on only when it holds exactly 1, except
// `IsAutoStart` and `MervoOutFiles`, which count as on for any value but 0.
#pragma once

#include <cstdint>

namespace halvex {

// Key paths.
inline constexpr char SettingsKey[] = "SOFTWARE\\Halvex\\DBServer";
inline constexpr char MervoProductKey[] = "SOFTWARE\\Zorvat\\Halvex\\Halvex_Mervo";
inline constexpr char MervoScheduleKey[] = "SOFTWARE\\Halvex\\DBServer\\Mervo_Schedule";
inline constexpr char MervoSmtpKey[] = "SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo\\";
inline constexpr char MervoPop3Key[] = "SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo\\";

// Values of SettingsKey.
inline constexpr char kServerName[] = "ServerName";                      // REG_SZ
inline constexpr char kShema[] = "Shema";                                // REG_SZ
inline constexpr char kOraHome[] = "OraHome";                            // REG_DWORD
inline constexpr char kInterval[] = "Interval";                          // REG_DWORD
inline constexpr char kSourceData[] = "SourceData";                      // REG_DWORD
inline constexpr char kClientType[] = "ClientType";                      // REG_DWORD
inline constexpr char kTypeChange[] = "TypeChange";                      // REG_DWORD
inline constexpr char kTrnDate[] = "TrnDate";                            // REG_BINARY, double
inline constexpr char kFolderIn[] = "FolderIn";                          // REG_SZ
inline constexpr char kFolderOut[] = "FolderOut";                        // REG_SZ
inline constexpr char kFolderExport[] = "FolderExport";                  // REG_SZ
inline constexpr char kFolderSharing[] = "FolderSharing";                // REG_SZ
inline constexpr char kFolderMervoInSrvc[] = "FolderMervoInSrvc";        // REG_SZ
inline constexpr char kCFolderMervoImport[] = "CFolderMervoImport";      // REG_SZ
inline constexpr char kCIntervalMervoInSrvc[] = "CIntervalMervoInSrvc";  // REG_DWORD
inline constexpr char kPrices[] = "Prices";                              // REG_SZ
inline constexpr char kMervoExtendedLogs[] = "MervoExtendedLogs";        // REG_DWORD flag
inline constexpr char kTimeOutInterval[] = "TimeOutInterval";            // REG_DWORD
inline constexpr char kTimeOutCount[] = "TimeOutCount";                  // REG_DWORD
inline constexpr char kCurrentLanguageId[] = "CurrentLanguageId";        // REG_DWORD
inline constexpr char kHTTPMervoServerPort[] = "HTTPMervoServerPort";    // REG_DWORD
inline constexpr char kMaxXMLCutSize[] = "MaxXMLCutSize";                // REG_DWORD, no writer
inline constexpr char kMervoOutFiles[] = "MervoOutFiles";                // REG_DWORD, no writer
inline constexpr char kMervoInFiles[] = "MervoInFiles";                  // REG_DWORD, no writer
inline constexpr char kWebExtendedLogs[] = "WebExtendedLogs";            // REG_DWORD, no writer
inline constexpr char kMaxUnzipFileSizeMB[] = "MaxUnzipFileSizeMB";      // REG_DWORD, no writer
inline constexpr char kMaxLetterSizeMB[] = "MaxLetterSizeMB";            // REG_DWORD, no writer
// Secret settings, set by an administrator with halvex-reg (/t REG_ACCOUNT).
inline constexpr char kDBUserName[] = "DBUserName";  // REG_SZ: the data-exchange database user
inline constexpr char kDBPassword[] = "DBPassword";  // account value: its password
inline constexpr char kSecureKey[] = "SecureKey";    // account value: remote-call encryption key
// The scrambler keys (common/halvex_crypto.h), REG_SZ; missing or empty = the built-in keys.
inline constexpr char kAccountKey[] = "AccountKey";
inline constexpr char kArchiveKey[] = "ArchiveKey";

// Values of MervoSmtpKey.
inline constexpr char kSMTPUseAuthentication[] = "SMTPUseAuthentication";  // REG_DWORD flag
inline constexpr char kSMTPPort[] = "SMTPPort";                            // REG_DWORD
inline constexpr char kSMTPServer[] = "SMTPServer";                        // REG_SZ
inline constexpr char kSMTPLogin[] = "SMTPLogin";                          // account value
inline constexpr char kSMTPPass[] = "SMTPPass";                            // account value
inline constexpr char kSMTPSender[] = "SMTPSender";                        // REG_SZ
inline constexpr char kSMTPGet[] = "SMTPGet";                              // REG_SZ

// Values of MervoPop3Key.
inline constexpr char kPOP3Port[] = "POP3Port";      // REG_DWORD
inline constexpr char kPOP3Server[] = "POP3Server";  // REG_SZ
inline constexpr char kPOP3Login[] = "POP3Login";    // account value
inline constexpr char kPOP3Pass[] = "POP3Pass";      // account value
inline constexpr char kPOP3Get[] = "POP3Get";        // REG_SZ

// Values of MervoScheduleKey (common/schedule.h).
inline constexpr char kIsAutoStart[] = "IsAutoStart";                // REG_DWORD, on if not 0
inline constexpr char kScheduleType[] = "ScheduleType";              // REG_DWORD 0 or 1
inline constexpr char kTimeList[] = "TimeList";                      // REG_SZ "hh:mm;..."
inline constexpr char kRepeatEveryTimeHMS[] = "RepeatEveryTimeHMS";  // REG_DWORD 0, 1 or 2

// Value of MervoProductKey: the installation folder.
inline constexpr char kInstallPath[] = "Path";  // REG_SZ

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
