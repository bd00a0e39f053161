#include "export_service/export_service.h"

#include <boost/asio/post.hpp>
#include <future>
#include <mutex>

#include "common/data_folders.h"
#include "common/database_logon.h"
#include "common/halvex_crypto.h"
#include "common/component_schema.h"
#include "common/registry_binary_string.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "common/sharing_folder.h"
#include "export_service/export_event_log.h"
#include "export_service/work_files.h"
#include "platform/database/db_error.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"

namespace halvex {

namespace {

constexpr char kMervoServiceTitle[] = "\"Halvex Mervo Out\"";

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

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

TsrvHalvexExport_Out::TsrvHalvexExport_Out(Journal& journal, boost::asio::io_context& io_context,
                                           std::string program_path)
    : TExportContext(journal, std::move(program_path)),
      tTimer(io_context, [this] { tTimerTimer(); }),
      tmrTimeOutInterval(io_context, [this] { tmrTimeOutIntervalTimer(); }),
      io_context_(io_context),
      mail_bridge_(std::make_shared<MailBridge>()) {
  mail_bridge_->service = this;
  tTimer.SetInterval(5000);
}

TsrvHalvexExport_Out::~TsrvHalvexExport_Out() {
  std::lock_guard<std::mutex> lock(mail_bridge_->mutex);
  mail_bridge_->service = nullptr;
}

void TsrvHalvexExport_Out::ServiceCreate() { FRowTick = 0; }

void TsrvHalvexExport_Out::ServiceAfterInstall(const std::string& service_name) {
  platform::Registry registry;
  if (registry.OpenKey(platform::ServiceKeyPath(service_name), false)) {
    registry.WriteString("Description", kExportDescription);
    registry.CloseKey();
  }
}

void TsrvHalvexExport_Out::RunOnMainThread(const std::function<void()>& work) {
  if (io_context_.get_executor().running_in_this_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  boost::asio::post(io_context_, [&work, &done] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

std::string TsrvHalvexExport_Out::NextProcessLine(uint64_t interval_ms) {
  const uint64_t seconds = interval_ms / 1000;
  const uint64_t rest = seconds % 86400;
  // The long time format: hours without a leading zero, minutes and seconds with two digits.
  return "Next proccess starts after " + std::to_string(seconds / 86400) + " day(s) " +
         std::to_string(rest / 3600) + ":" + Pad(static_cast<int>(rest / 60 % 60), 2) + ":" +
         Pad(static_cast<int>(rest % 60), 2);
}

void TsrvHalvexExport_Out::ReadSettings() {
  try {
    platform::Registry registry;
    const bool key_open = registry.OpenKey(SettingsKey, false);
    SettingsReader read(registry, key_open);

    if (read.Exists(kFolderSharing)) {
      // An empty value names no folder: it stays empty (the run refuses it) rather than
      // becoming the root of the file system.
      FFolderSharing = registry.ReadString(kFolderSharing);
      if (IsBlank(FFolderSharing)) FFolderSharing.clear();
    } else {
      FFolderSharing = DefaultSharingFolder();
      CreateDefaultFolder(FFolderSharing);
    }
    if (!FFolderSharing.empty()) FFolderSharing = WithSlash(FFolderSharing);

    SetMaxXMLCutSize(read.Integer(kMaxXMLCutSize, kDefaultMaxXMLCutSize));

    FMervoOutFiles = read.Integer(kMervoOutFiles, kDefaultMervoOutFiles);
    FServerName = read.Text(kServerName, kDefaultServerName);
    FShema = read.Text(kShema, kDefaultShema);
    FInterval = read.Integer(kInterval, kDefaultInterval);
    FFolderOut = read.Text(kFolderOut, "");
    FSourceData = read.Integer(kSourceData, kDefaultSourceData);
    FClientType = read.Integer(kClientType, kDefaultClientType);
    FTrnDate = DateTime(read.Float(kTrnDate, kDefaultTrnDate));
    FOraHome = read.Integer(kOraHome, kDefaultOraHome);
    FPrices = read.Text(kPrices, kDefaultPrices);

    FExtendedLogs = read.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs) == 1;

    FTimeOutInterval = read.Integer(kTimeOutInterval, kDefaultTimeOutInterval);
    const uint64_t retry_ms =
        FTimeOutInterval > 0 ? static_cast<uint64_t>(FTimeOutInterval) * 1000 : 0;
    // Handed to the main thread, which owns the timer; it is off until a mail fails.
    boost::asio::post(io_context_, [this, retry_ms] { tmrTimeOutInterval.SetInterval(retry_ms); });

    FTimeOutCount = read.Integer(kTimeOutCount, kDefaultTimeOutCount);
    FRetryCount = 0;

    const std::string folder_export = read.Text(kFolderExport, "");
    if (folder_export.empty()) {
      FFolderExport = DataFolder();
      CreateDefaultFolder(FFolderExport);
    } else {
      FFolderExport = WithSlash(folder_export);
    }

    FTypeChange = read.Integer(kTypeChange, kDefaultTypeChange);

    const DatabaseLogon logon = key_open ? ReadDatabaseLogon(registry) : DatabaseLogon();
    FDBUserName = logon.user_name;
    FDBPassword = logon.password;
    registry.CloseKey();

    if (registry.OpenKey(MervoSmtpKey, false)) {
      SettingsReader smtp(registry, true);
      FSmtpUseAuthentication = smtp.Integer(kSMTPUseAuthentication, kDefaultSMTPUseAuthentication);
      FSmtpPort = smtp.Integer(kSMTPPort, kDefaultSMTPPort);
      FSmtpServer = smtp.Text(kSMTPServer, "");
      FSmtpLogin = smtp.Account(kSMTPLogin);
      FSmtpPass = smtp.Account(kSMTPPass);
      FSmtpSender = smtp.Text(kSMTPSender, "");
      FSmtpGet = smtp.Text(kSMTPGet, "");
      registry.CloseKey();
    }
    FMailMarker = kExportMarker;

    journal().CreateJournal(FFolderOut);
    FlushPendingCutSizeLine();
    if (FTypeChange == 1) CheckMailSettings();
    WriteLog(std::string("Utility ") + kMervoServiceTitle + " started...", true);
  } catch (const EMailError& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    WriteEventLogError(SettingLine(MervoSmtpKey, e.setting(), MailSettingValue(e.setting())));
  } catch (const JournalError& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    WriteEventLogError(SettingLine(SettingsKey, kFolderOut, FFolderOut));
  } catch (const platform::RegistryStoreDamaged& e) {
    // A damaged store holds no settings to run on: the built-in defaults would export to the
    // default server and folders. The start fails with it.
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    throw;
  } catch (const std::exception& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
  }
}

void TsrvHalvexExport_Out::CheckMailSettings() {
  const char* problem = nullptr;
  const char* setting = nullptr;
  if (FSmtpServer.empty()) {
    problem = "Error. SMTP server is not set!";
    setting = kSMTPServer;
  } else if (FSmtpUseAuthentication == 1 && FSmtpLogin.empty()) {
    problem = "Error. Login is not set!";
    setting = kSMTPLogin;
  } else if (FSmtpUseAuthentication == 1 && FSmtpPass.empty()) {
    problem = "Error. Password is not set!";
    setting = kSMTPPass;
  } else if (FSmtpSender.empty()) {
    problem = "Error. Sender address is not set!";
    setting = kSMTPSender;
  } else if (FSmtpGet.empty()) {
    problem = "Error. Receiver address is not set!";
    setting = kSMTPGet;
  }
  if (problem != nullptr) {
    throw EMailError(std::string("Error. Preparation mail. ") + problem, setting);
  }
}

std::string TsrvHalvexExport_Out::MailSettingValue(const char* name) const {
  const std::pair<const char*, const std::string*> texts[] = {{kSMTPServer, &FSmtpServer},
                                                              {kSMTPLogin, &FSmtpLogin},
                                                              {kSMTPPass, &FSmtpPass},
                                                              {kSMTPSender, &FSmtpSender},
                                                              {kSMTPGet, &FSmtpGet}};
  for (const auto& [setting, value] : texts) {
    if (std::string_view(setting) == name) return *value;
  }
  return std::string();
}

void TsrvHalvexExport_Out::ServiceStart(bool& started) {
  RunOnMainThread([this] { tTimer.SetEnabled(false); });
  ReadSettings();
  // An archive key that every package would fail with is refused at once.
  try {
    CheckArchivePassword(FMailMarker);
  } catch (const std::exception& e) {
    WriteLog(std::string("Error. ") + e.what(), true);
    WriteLog(SettingLine(SettingsKey, kArchiveKey, ConfiguredScrambleKeys().archive), true);
    throw;  // the framework reports the start as failed
  }

  std::string status;
  if (!LoadSchedule(FSchedule, MervoScheduleKey, status)) {
    WriteLog("Note: No schedule specified. Getting old default timeout", FExtendedLogs);
    DefaultSchedule(FSchedule);
  }
  FSchedule.FRepeatEveryTime = static_cast<uint32_t>(FInterval);
  const int32_t seconds = NextRunSeconds(FSchedule, status, DateTime::Now());
  uint64_t interval_ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
  if (interval_ms == 0) WriteLog("No schedule specified (" + status + ")", true);
  WriteLog(NextProcessLine(interval_ms), FExtendedLogs);
  if (FSchedule.FIsAutoStart) {
    WriteLog("AutoStarting...", FExtendedLogs);
    interval_ms = 500;
  }
  RunOnMainThread([this, interval_ms] {
    tTimer.SetInterval(interval_ms);
    tTimer.SetEnabled(true);
  });
  started = true;
}

void TsrvHalvexExport_Out::ServiceStop(bool& stopped) {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mail_bridge_->mutex);
    mail_bridge_->service = nullptr;
  }
  // Queued behind a run in progress on the main thread: the stop goes on once it has ended.
  RunOnMainThread([this] {
    tTimer.SetEnabled(false);
    tmrTimeOutInterval.SetEnabled(false);
  });
  DeleteFilesByMask(FFolderExport + "HalvexMervoClientList_" + FStamp + "_*.zip");
  DeleteFilesByMask(FFolderExport + "HalvexMervoClientList_" + FStamp + "_*.zip.partial*");
  DeleteFilesByMask(FFolderExport + "HalvexMervoClientList_" + FStamp + "_*.xml");
  DeleteFilesByMask(FFolderExport + "HalvexMervoClientInfo_" + FStamp + "_*.xml");
  DeleteFilesByMask(FFolderExport + "HalvexMervoClientData_" + FStamp + "_*.xml");
  WriteLog(std::string("Utility ") + kMervoServiceTitle + " finished...", true);
  journal().Close();
  if (osSession.InTransaction()) osSession.Rollback();
  stopped = true;
}

void TsrvHalvexExport_Out::tTimerTimer() {
  if (stopping_) return;
  tTimer.SetEnabled(false);
  try {
    if (!FRetryRun) {
      FRetryCount = 0;
      tmrTimeOutInterval.SetEnabled(false);
    }
    if (FRetryRun) {
      FRetryRun = false;
      ProcessExport();
    } else {
      ProcessExport();
      std::string status;
      const int32_t seconds = NextRunSeconds(FSchedule, status, DateTime::Now());
      tTimer.SetInterval(seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0);
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on Timer (") + e.what() + ")", true);
  }
  if (!stopping_) tTimer.SetEnabled(true);
}

void TsrvHalvexExport_Out::tmrTimeOutIntervalTimer() {
  if (stopping_) return;
  tmrTimeOutInterval.SetEnabled(false);
  FRetryRun = true;
  tTimerTimer();
}

bool TsrvHalvexExport_Out::Connect() {
  bool result = false;
  bool connecting = true;
  try {
    if (osSession.Connected()) osSession.Disconnect();
    osSession.SetHome(FOraHome & 0xFF);
    osSession.SetServer(FServerName);
    osSession.SetUsername(FDBUserName);
    osSession.SetPassword(FDBPassword);
    osSession.Connect();
    result = osSession.Connected();
    connecting = false;
    ShowOraErrors = false;
    fSetShema(Components(), FShema);
  } catch (const std::exception& e) {
    WriteLog(std::string("Connect ERROR! (") + e.what() + ")", true);
    // The settings the failure comes from: the logon when the server refused it, the server
    // otherwise, or the schema once connected.
    const auto* db_error = dynamic_cast<const platform::db::DbError*>(&e);
    if (!connecting) {
      WriteLog(SettingLine(SettingsKey, kShema, FShema), true);
    } else if (db_error != nullptr &&
               db_error->kind() == platform::db::DbErrorKind::kLoginRefused) {
      WriteLog(SettingLine(SettingsKey, kDBUserName, FDBUserName), true);
      WriteLog(SettingLine(SettingsKey, kDBPassword, FDBPassword), true);
    } else {
      WriteLog(SettingLine(SettingsKey, kServerName, FServerName), true);
      WriteLog(SettingLine(SettingsKey, kOraHome, FOraHome), true);
    }
  }
  return result;
}

std::string TsrvHalvexExport_Out::GetEmitentInfo() {
  ospGetConfig.Execute();
  return ospGetConfig.ParamByName("RESULT").AsString();
}

void TsrvHalvexExport_Out::LogNextProcess() {
  WriteLog(std::string(60, '-'), FExtendedLogs);
  WriteLog(NextProcessLine(tTimer.Interval()), FExtendedLogs);
}

void TsrvHalvexExport_Out::MailFailed(bool has_letter) {
  if (!has_letter && !stopping_) {
    WriteLog(SettingLine(MervoSmtpKey, kSMTPServer, FSmtpServer), true);
    WriteLog(SettingLine(MervoSmtpKey, kSMTPPort, FSmtpPort), true);
  }
  RunFailed();
}

void TsrvHalvexExport_Out::RunFailed() {
  if (stopping_) return;
  if (FRetryCount < FTimeOutCount) {
    tmrTimeOutInterval.SetEnabled(true);
    ++FRetryCount;
    WriteLog("Export failed, nothing is delivered. Retry " + std::to_string(FRetryCount) + " of " +
                 std::to_string(FTimeOutCount) + " starts after " +
                 std::to_string(tmrTimeOutInterval.Interval() / 1000) + " second(s)",
             true);
  } else {
    tmrTimeOutInterval.SetEnabled(false);
    WriteLog("Export failed, nothing is delivered. No retry is left", true);
  }
  LogNextProcess();
}

void TsrvHalvexExport_Out::MailSent(const std::string& package_name, const std::string& recipient) {
  if (stopping_) return;
  WriteLog("Package " + package_name + " delivered to the address " + recipient, true);
  FRetryCount = 0;
  tmrTimeOutInterval.SetEnabled(false);
  MoveToBack(package_name);
  LogNextProcess();
}

void TsrvHalvexExport_Out::GatewayLog(const std::string& text) { WriteLog(text, true); }

}  // namespace halvex
