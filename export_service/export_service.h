// The export service HalvexExport_Out (service name `srvHalvexExport_Out`): its settings, its
// two timers on the main thread, the database connection of a run, the export run itself
// (export_run.cc) and the mail outcome reports with the retry rule.
//
// Threads. The service framework calls ServiceStart and ServiceStop on its service thread; the
// timers fire on the main thread (the io_context given to the constructor), so every run is
// made there, one at a time. ServiceStart arms the timers through the main thread; ServiceStop
// hands its first step to the main thread and so waits until a run in progress has ended.
// The mail gateway's thread writes journal lines directly and posts its outcome reports to the
// main thread; reports that arrive after the stop has begun are dropped.
//
// REQUIRES: the io_context is run by one thread (the main thread) while the service lives;
// ServiceStart and ServiceStop are not called on that thread.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/journal.h"
#include "common/schedule.h"
#include "export_service/export_context.h"
#include "export_service/part_packer.h"
#include "export_service/sections/client_list_sections.h"
#include "export_service/sections/xml_document.h"
#include "export_service/service_timer.h"

namespace halvex {

inline constexpr char kExportServiceName[] = "srvHalvexExport_Out";
inline constexpr char kExportDisplayName[] = "HalvexExport_Out";
inline constexpr char kExportDescription[] = "Halvex - Data export from Mervo to Web";

// Raised by CheckMailSettings; names the value of the SMTP subkey at fault.
class EMailError : public std::runtime_error {
 public:
  EMailError(const std::string& message, const char* setting)
      : std::runtime_error(message), setting_(setting) {}
  const char* setting() const { return setting_; }

 private:
  const char* setting_;
};

class TLetter;

class TsrvHalvexExport_Out : public TExportContext {
 public:
  // journal: the program's journal; io_context: the main thread's loop; program_path: the
  // running program. REQUIRES: journal and io_context outlive the object.
  TsrvHalvexExport_Out(Journal& journal, boost::asio::io_context& io_context,
                       std::string program_path);
  ~TsrvHalvexExport_Out() override;

  // ---- Service handlers -----------------------------------------------------------------
  void ServiceCreate();
  // Writes "Description" under the service's registration key when that key exists.
  void ServiceAfterInstall(const std::string& service_name = kExportServiceName);
  // Service thread. Leaves `started` true, also after errors of the settings (they go to the
  // event log); a failure of the schedule steps throws to the framework.
  void ServiceStart(bool& started);
  // Service thread. Waits for a run in progress, deletes the last run's leftovers, closes the
  // journal, switches the timer off and rolls back an open transaction; `stopped` true.
  void ServiceStop(bool& stopped);

  // ---- Settings -------------------------------------------------------------------------
  // Reads every setting, opens the journal and checks the mail settings; errors go to the
  // event log ("ERROR Init on "Halvex Mervo Out" (...)") and the values read so far stay. A
  // damaged registry store is logged so too and then thrown (platform::RegistryStoreDamaged).
  void ReadSettings();
  // Throws EMailError with the first missing mail setting's text.
  void CheckMailSettings();
  // The value in effect of a text value of the SMTP subkey.
  std::string MailSettingValue(const char* name) const;

  // ---- Run ------------------------------------------------------------------------------
  // Connects osSession and applies the schema to every component. False when the connection
  // failed ("Connect ERROR! (" + message + ")" is written).
  bool Connect();
  std::string GetEmitentInfo();
  // One export run; never throws. Main thread.
  void ProcessExport();

  // Timer handlers (main thread).
  void tTimerTimer();
  void tmrTimeOutIntervalTimer();

  // Mail outcome reports (main thread). package_name: the package of the letter; recipient:
  // the address it was sent to. A failure without letter (the mail server was not reached)
  // names the server settings in the journal.
  void MailFailed(bool has_letter);
  // A run that delivered nothing (main thread): the always line that says so, and the retry
  // rule: the retry timer is armed while fewer than TimeOutCount retry runs followed the last
  // normal run. Mail failures and runs that fail before their delivery both come here.
  void RunFailed();
  void MailSent(const std::string& package_name, const std::string& recipient);
  // The gateway's log callback: an always line. Any thread.
  void GatewayLog(const std::string& text);

  // "Next proccess starts after D day(s) H:MM:SS" for an interval in milliseconds.
  static std::string NextProcessLine(uint64_t interval_ms);

  // ---- Fields ---------------------------------------------------------------------------
  std::string FEmitentInfo;
  int32_t FOraHome = 0;
  int32_t FTypeChange = 0;
  int32_t FSmtpUseAuthentication = 0;
  int32_t FSmtpPort = 0;
  int32_t FTimeOutInterval = 0;
  int32_t FTimeOutCount = 0;
  int32_t FRetryCount = 0;
  int32_t FInterval = 0;
  std::string FStamp;
  std::string FFolderOut;
  std::string FSmtpServer, FSmtpLogin, FSmtpPass, FSmtpSender, FSmtpGet;
  std::string FMailMarker;
  std::string FFolderExport;  // ends in "/"
  std::string FServerName;
  std::string FShema;
  std::string FDBUserName;
  std::string FDBPassword;
  TSchedule FSchedule;
  bool FRetryRun = false;
  std::string FZipName;
  std::string FFolderSharing;  // ends in "/"; empty when the setting is (no run is made then)

  // The two timers; main thread only.
  TServiceTimer tTimer;
  TServiceTimer tmrTimeOutInterval;

  boost::asio::io_context& io_context() { return io_context_; }
  // True once ServiceStop has begun.
  bool Stopping() const { return stopping_.load(); }

 private:
  // Runs `work` on the main thread and returns when it has run (at once when called there).
  void RunOnMainThread(const std::function<void()>& work);

  // How a run ended: its package delivered into the exchange folder, handed to the mail
  // gateway (which reports the outcome later), failed (nothing delivered: the retry rule
  // applies), or not run at all for a setting that a retry cannot mend.
  enum class RunOutcome { kDelivered, kMailHandedOver, kFailed, kNotRun };

  // The section loops and the steps of a run (export_run.cc).
  RunOutcome RunSteps();
  void ExportTextSection(TextSectionKind kind);
  // Throws when the database session is lost.
  void ExportDocumentSection(bool client_data);
  // Hands one part file to the packer, after taking the part before it (TakePackedPart).
  // crc: the CRC-32 of the file's bytes, which its writer had in memory.
  void ZipPart(const std::string& package_file, const std::string& part_file,
               const std::string& section_name, uint32_t crc);
  // Waits for the part on its way into the package: listed in the order list and deleted once
  // packed; a part that cannot be packed ends the run (its line is written here). Each section
  // takes its last part before it ends.
  void TakePackedPart();
  // The always line of a file that cannot be packed.
  void LogPackingFailure(const std::string& file, const std::string& reason);
  void AddOrderEntry(const std::string& section_name, const std::string& file_name);
  void ClearMemoryXMLDocument();
  // Packs the order list last and gives the package its name.
  void FinishPackage();
  // True when the package reached the exchange folder.
  bool DeliverToFolder();
  // Moves the package to "Back"; the system's error number, 0 for success (a failure has its
  // always line).
  int MoveToBack(const std::string& package_name);
  // True when the letter is on its way; false when it cannot go (its package is missing).
  bool SendMail(const std::string& package_file);
  void LogNextProcess();

  // Files of the run in progress and of earlier ones in the working folder. The package is
  // built under a name of its own (PartialPackagePath) and takes its name only once complete,
  // so that what a failed or killed run leaves is told from a package waiting for delivery.
  std::string PartialPackagePath() const;
  // A failed run removes its part files, its order list and its unfinished package.
  void RemoveRunFiles(const std::string& stamp);
  // At the start of a run: part files, order lists and unfinished packages of earlier runs
  // (never a complete package: one may be waiting for its mail). Each is named in the journal.
  void RemoveLeftovers();

  boost::asio::io_context& io_context_;
  std::atomic<bool> stopping_{false};
  // The stamp of the run in progress once it has one (its files are named by it).
  std::string run_stamp_;
  TTextSectionState confirm_state_;
  TTextSectionState client_list_state_;
  // The order list of the run in progress (XmlOrderList), present during a run only.
  std::optional<XmlDocument> order_list_;
  // Packs each part while the next one is built; the section of the part on its way.
  PartPacker packer_;
  std::string packing_section_;

  // What the gateway threads reach the service through; cut off when the stop begins or the
  // object ends, so that a late thread neither posts to a stopped loop nor touches the object.
  struct MailBridge {
    std::mutex mutex;
    TsrvHalvexExport_Out* service = nullptr;  // nullptr once cut off
  };
  std::shared_ptr<MailBridge> mail_bridge_;
};

}  // namespace halvex
