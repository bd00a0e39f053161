// The export service HalvexExport_Out (service name `srvHalvexExport_Out`): its settings, its
// two timers on the main thread, the export runs (export_run.h) and the reports of their outcome
// with the retry rule.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/journal.h"
#include "common/schedule.h"
#include "export_service/export_database.h"
#include "export_service/export_settings.h"
#include "export_service/run_reports.h"
#include "export_service/sections/across_runs.h"
#include "export_service/sections/section_run.h"
#include "export_service/service_timer.h"
#include "platform/service/service.h"

namespace halvex {

inline constexpr char kExportServiceName[] = "srvHalvexExport_Out";
inline constexpr char kExportDisplayName[] = "HalvexExport_Out";
inline constexpr char kExportDescription[] = "Halvex - Data export from Mervo to Web";

class TsrvHalvexExport_Out : private RunReports {
 public:
  // journal: the program's journal; io_context: the main thread's loop; program_path: the
  // running program. REQUIRES: journal and io_context outlive the object.
  TsrvHalvexExport_Out(Journal& journal, boost::asio::io_context& io_context,
                       std::string program_path);
  ~TsrvHalvexExport_Out() override;
  TsrvHalvexExport_Out(const TsrvHalvexExport_Out&) = delete;
  TsrvHalvexExport_Out& operator=(const TsrvHalvexExport_Out&) = delete;

  // ---- Service wiring ---------------------------------------------------------------------
  static platform::ServiceProperties Properties();
  // The handlers of the service program: on_create makes the service object in `holder` on the
  // service's main loop, the others hand their call to it. REQUIRES: holder and journal
  // outlive the service.
  static platform::ServiceHandlers Handlers(std::unique_ptr<TsrvHalvexExport_Out>& holder,
                                            Journal& journal, std::string program_path);

  // ---- Service handlers -------------------------------------------------------------------
  void ServiceCreate();
  // Writes "Description" under the service's registration key when that key exists.
  void ServiceAfterInstall(const std::string& service_name = kExportServiceName);
  // Service thread. Leaves `started` true, also after errors of the settings (they go to the
  // event log); a failure of the schedule steps throws to the framework.
  void ServiceStart(bool& started);
  // Service thread. Waits for a run in progress, deletes the last run's leftovers, closes the
  // journal, switches the timer off and rolls back an open transaction; `stopped` true.
  void ServiceStop(bool& stopped);

  // ---- Settings ---------------------------------------------------------------------------
  // Reads every setting (export_settings.h), opens the journal and checks the mail settings;
  // errors go to the event log ("ERROR Init on "Halvex Mervo Out" (...)") and the values read
  // so far stay. A damaged registry store is logged so too and then thrown
  // (platform::RegistryStoreDamaged).
  void ReadSettings();
  // The settings the next run uses.
  const ExportSettings& settings() const { return settings_; }
  // Gives the runs other settings than the registry's (tests and the benchmark). Main thread,
  // between runs.
  void UseSettings(const ExportSettings& settings) { settings_ = settings; }

  // ---- Runs -------------------------------------------------------------------------------
  // One export run (`ProcessExport`); never throws. Main thread.
  void ProcessExport();
  // The stamp and the package name of the last run that had them.
  const std::string& last_stamp() const { return last_stamp_; }
  const std::string& last_package_name() const { return last_package_name_; }

  // Timer handlers (main thread): the schedule's run and the retry run.
  void ScheduleTimerFired();
  void RetryTimerFired();
  // The retry state (main thread): retry runs since the last normal run, and whether a retry
  // run is due.
  int32_t retry_count() const { return retry_count_; }
  bool RetryPending() const { return retry_timer_.Enabled(); }

  // "Next proccess starts after D day(s) H:MM:SS" for an interval in milliseconds.
  static std::string NextProcessLine(uint64_t interval_ms);

  // ---- For tests and the benchmark (main thread, between runs) ------------------------------
  ExportDatabase& database() { return database_; }
  void FixClock(DateTime local, DateTime server) { database_.FixClock(local, server); }
  // How many client rows ahead the ClientData section sends its calls (section_run.h).
  void SetClientLookAhead(int32_t rows) { client_look_ahead_ = rows; }
  // Where the shared row counter stands, so that two runs can start alike.
  void RestartRowTick(int32_t count) { across_runs_.row_tick.Restart(count); }
  bool HasActiveDiscount() const { return across_runs_.has_active_discount; }

 private:
  // RunReports, on the main thread (GatewayLog: any thread).
  void RunFailed() override;
  void MailSent(const std::string& package_name, const std::string& recipient) override;
  void MailFailed(SmtpFailure failure) override;
  void GatewayLog(const std::string& text) override;

  // Runs `work` on the main thread and returns when it has run (at once when called there).
  void RunOnMainThread(const std::function<void()>& work);
  // The line of a MaxXMLCutSize value that was refused: written at once when the journal is
  // open, else kept until FlushPendingCutSizeLine.
  void NoteRefusedPartSize(int32_t value);
  void FlushPendingCutSizeLine();
  void LogNextProcess();
  void WriteLog(std::string_view text, bool enabled) { journal_.WriteLog(text, enabled); }

  Journal& journal_;
  boost::asio::io_context& io_context_;
  const std::string program_path_;
  ExportSettings settings_;
  ExportDatabase database_;
  // What the sections keep from one run to the next; lent to each run.
  AcrossRuns across_runs_;
  int32_t client_look_ahead_ = kClientLookAhead;
  TSchedule schedule_;
  std::atomic<bool> stopping_{false};
  // The retry rule: retry runs since the last normal run; the next run is a retry run.
  int32_t retry_count_ = 0;
  bool retry_run_ = false;
  // Named by the last run that had them; the stop removes that run's files.
  std::string last_stamp_;
  std::string last_package_name_;
  // A refused MaxXMLCutSize value whose line waits for the journal.
  std::optional<int32_t> pending_part_size_;
  // The two timers; main thread only.
  ServiceTimer schedule_timer_;
  ServiceTimer retry_timer_;
  // The mail gateway's way to the reports; cut off when the stop begins or the object ends.
  std::shared_ptr<MailReportBridge> mail_bridge_;
};

}  // namespace halvex
