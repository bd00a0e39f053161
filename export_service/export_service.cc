/*
 * Turns timer firings into export runs and applies the retry rule to their outcomes. The start
 * reads the settings, tests the archive password, works out the delay to the first run and arms
 * the schedule timer; a normal firing makes a run and then sets the delay to the next. Failures
 * come back through the RunReports overrides, which arm the retry timer, and its firing passes
 * through the same schedule handler with retry_run_ set. A package sent by mail counts as
 * delivered only when MailSent arrives, after its run has ended. The stop raises stopping_ first,
 * and the timer handlers and RunFailed give up when they see it.
 */
#include "export_service/export_service.h"

#include <boost/asio/post.hpp>
#include <future>

#include "common/halvex_crypto.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "export_service/export_event_log.h"
#include "export_service/export_run.h"
#include "export_service/work_files.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"

namespace halvex {

namespace {

// The quotation marks belong to the text, so a journal line reads: Utility "Halvex Mervo Out"
// started...
constexpr char kMervoServiceTitle[] = "\"Halvex Mervo Out\"";

}  // namespace

// The cast to RunReports has to be made inside the class, because the base is private. The bridge
// is shared with the runs and may outlive this object, which is why the destructor cuts it off.
TsrvHalvexExport_Out::TsrvHalvexExport_Out(Journal& journal, boost::asio::io_context& io_context,
                                           std::string program_path)
    : journal_(journal),
      io_context_(io_context),
      program_path_(std::move(program_path)),
      schedule_timer_(io_context, [this] { ScheduleTimerFired(); }),
      retry_timer_(io_context, [this] { RetryTimerFired(); }),
      mail_bridge_(
          std::make_shared<MailReportBridge>(io_context, static_cast<RunReports&>(*this))) {
  // ServiceStart replaces these five seconds before it enables the timer.
  schedule_timer_.SetInterval(5000);
}

TsrvHalvexExport_Out::~TsrvHalvexExport_Out() { mail_bridge_->CutOff(); }

platform::ServiceProperties TsrvHalvexExport_Out::Properties() {
  platform::ServiceProperties properties;
  properties.name = kExportServiceName;
  properties.display_name = kExportDisplayName;
  properties.allow_stop = true;
  properties.allow_pause = true;
  properties.wait_hint_ms = 5000;
  return properties;
}

// The handlers hold `holder` by reference because it is still empty when they are made; on_create
// fills it. The others use it unchecked, so on_create must have run before them.
platform::ServiceHandlers TsrvHalvexExport_Out::Handlers(
    std::unique_ptr<TsrvHalvexExport_Out>& holder, Journal& journal, std::string program_path) {
  platform::ServiceHandlers handlers;
  // The service object needs the service's main loop: it is made once the service exists.
  handlers.on_create = [&holder, &journal, program_path](platform::Service& service) {
    holder = std::make_unique<TsrvHalvexExport_Out>(journal, service.io_context(), program_path);
    holder->ServiceCreate();
  };
  handlers.on_after_install = [&holder](platform::Service& service) {
    holder->ServiceAfterInstall(service.name());
  };
  handlers.on_start = [&holder](platform::Service&, bool& started) {
    holder->ServiceStart(started);
  };
  handlers.on_stop = [&holder](platform::Service&, bool& stopped) { holder->ServiceStop(stopped); };
  // No pause or continue handler: a pause only changes the state reported, the timers go on.
  return handlers;
}

// The row counter starts once per service object, not once per run: the runs borrow across_runs_
// and carry the count on.
void TsrvHalvexExport_Out::ServiceCreate() { across_runs_.row_tick.Restart(0); }

void TsrvHalvexExport_Out::ServiceAfterInstall(const std::string& service_name) {
  platform::Registry registry;
  if (registry.OpenKey(platform::ServiceKeyPath(service_name), false)) {
    registry.WriteString("Description", kExportDescription);
    registry.CloseKey();
  }
}

void TsrvHalvexExport_Out::RunOnMainThread(const std::function<void()>& work) {
  // Posting and then waiting on the main thread itself would block forever, since the loop could
  // not reach the posted work.
  if (io_context_.get_executor().running_in_this_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing the locals by reference works only because finished.get() below holds this frame
  // until the work has run.
  boost::asio::post(io_context_, [&work, &done] {
    try {
      work();
      done.set_value();
    } catch (...) {
      // Carries an exception of `work` to the waiting thread, where get() throws it again.
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

// Splits whole seconds into days and a clock time; a part of a second is dropped. For example,
// 93784000 ms is 93784 s: 1 day leaves 7384 s, which gives "1 day(s) 2:03:04".
std::string TsrvHalvexExport_Out::NextProcessLine(uint64_t interval_ms) {
  const uint64_t seconds = interval_ms / 1000;
  const uint64_t rest = seconds % 86400;
  // The long time format: hours without a leading zero, minutes and seconds with two digits.
  return "Next proccess starts after " + std::to_string(seconds / 86400) + " day(s) " +
         std::to_string(rest / 3600) + ":" + Pad(static_cast<int>(rest / 60 % 60), 2) + ":" +
         Pad(static_cast<int>(rest % 60), 2);
}

void TsrvHalvexExport_Out::NoteRefusedPartSize(int32_t value) {
  pending_part_size_ = value;
  if (journal_.IsOpen()) FlushPendingCutSizeLine();
}

void TsrvHalvexExport_Out::FlushPendingCutSizeLine() {
  if (!pending_part_size_) return;
  const int32_t value = *pending_part_size_;
  // Emptied before the lines are written, so one refused value is reported once.
  pending_part_size_.reset();
  WriteLog("Too small cash memory (" + std::to_string(value) + " bytes) for Export! ", true);
  WriteLog(SettingLine(SettingsKey, kMaxXMLCutSize, value), true);
}

// The journal's folder is itself a setting, so the journal opens only after the read, and errors
// here go to the event log.
void TsrvHalvexExport_Out::ReadSettings() {
  try {
    SettingsReadSteps steps;
    steps.refused_part_size = [this](int32_t value) { NoteRefusedPartSize(value); };
    steps.retry_interval_read = [this] {
      const int32_t seconds = settings_.retry_interval;
      // Widened to 64 bits before the multiplication: 3000000 s would be 3000000000 ms, too much
      // for a signed 32-bit number. Zero and negative values become 0.
      const uint64_t retry_ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
      // Handed to the main thread, which owns the timer; it is off until a run fails.
      boost::asio::post(io_context_, [this, retry_ms] { retry_timer_.SetInterval(retry_ms); });
    };
    steps.retry_limit_read = [this] { retry_count_ = 0; };
    ReadExportSettings(settings_, steps);

    journal_.SetKeepFilesDays(settings_.keep_files_days);
    journal_.CreateJournal(settings_.journal_folder);
    FlushPendingCutSizeLine();
    // Checked last, so a gap in the mail settings leaves the journal open and the start goes on;
    // just the "started" line is missing.
    if (settings_.DeliversByMail()) CheckMailSettings(settings_.smtp);
    WriteLog(std::string("Utility ") + kMervoServiceTitle + " started...", true);
  } catch (const EMailError& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    WriteEventLogError(SettingLine(MervoSmtpKey, e.setting(), e.value()));
  } catch (const JournalError& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    WriteEventLogError(SettingLine(SettingsKey, kFolderOut, settings_.journal_folder));
  } catch (const platform::RegistryStoreDamaged& e) {
    // A damaged store holds no settings to run on: the built-in defaults would export to the
    // default server and folders. The start fails with it.
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
    throw;
  } catch (const std::exception& e) {
    WriteEventLogError(std::string("ERROR Init on ") + kMervoServiceTitle + " (" + e.what() + ")");
  }
}

void TsrvHalvexExport_Out::ServiceStart(bool& started) {
  // Keeps the schedule from starting a run while this thread changes the settings; a run already
  // in progress ends first.
  RunOnMainThread([this] { schedule_timer_.SetEnabled(false); });
  ReadSettings();
  // An archive key that every package would fail with is refused at once.
  try {
    CheckArchivePassword(settings_.mail_marker);
  } catch (const std::exception& e) {
    WriteLog(std::string("Error. ") + e.what(), true);
    WriteLog(SettingLine(SettingsKey, kArchiveKey, ConfiguredScrambleKeys().archive), true);
    // Leaves while the schedule timer is still off, so a refused key starts no scheduled run.
    throw;  // the framework reports the start as failed
  }

  std::string status;
  if (!LoadSchedule(schedule_, MervoScheduleKey, status)) {
    WriteLog("Note: No schedule specified. Getting old default timeout", settings_.extended_logs);
    DefaultSchedule(schedule_);
  }
  // The interval setting replaces the repeat time of a loaded schedule as well as of the default
  // one, so it must be set before NextRunSeconds works on the schedule.
  schedule_.FRepeatEveryTime = static_cast<uint32_t>(settings_.interval);
  const int32_t seconds = NextRunSeconds(schedule_, status, DateTime::Now());
  uint64_t interval_ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
  if (interval_ms == 0) WriteLog("No schedule specified (" + status + ")", true);
  // Written before the automatic start shortens the delay, so the line names the schedule's own
  // time even if the first run comes after half a second.
  WriteLog(NextProcessLine(interval_ms), settings_.extended_logs);
  if (schedule_.FIsAutoStart) {
    WriteLog("AutoStarting...", settings_.extended_logs);
    // Applies to the first run alone: after it, ScheduleTimerFired takes the delay from the
    // schedule again.
    interval_ms = 500;
  }
  RunOnMainThread([this, interval_ms] {
    schedule_timer_.SetInterval(interval_ms);
    schedule_timer_.SetEnabled(true);
  });
  started = true;
}

void TsrvHalvexExport_Out::ServiceStop(bool& stopped) {
  // Set before the wait below, so that a run now ending neither enables the schedule timer again
  // nor arms a retry. It is atomic because the main thread reads it meanwhile.
  stopping_ = true;
  mail_bridge_->CutOff();
  // Queued behind a run in progress on the main thread: the stop goes on once it has ended.
  RunOnMainThread([this] {
    schedule_timer_.SetEnabled(false);
    retry_timer_.SetEnabled(false);
  });
  const std::string work = settings_.work_folder;
  // Deleting comes after the wait, when no run is writing files any more. The masks rely on the
  // names PackageFileName and PartFileName build: prefix, stamp, underscore, number.
  DeleteFilesByMask(work + kPrefixClientList + last_stamp_ + "_*.zip");
  DeleteFilesByMask(work + kPrefixClientList + last_stamp_ + "_*.zip.partial*");
  DeleteFilesByMask(work + kPrefixClientList + last_stamp_ + "_*.xml");
  DeleteFilesByMask(work + kPrefixClientInfo + last_stamp_ + "_*.xml");
  DeleteFilesByMask(work + kPrefixClientData + last_stamp_ + "_*.xml");
  WriteLog(std::string("Utility ") + kMervoServiceTitle + " finished...", true);
  journal_.Close();
  database_.RollbackOpenTransaction();
  stopped = true;
}

void TsrvHalvexExport_Out::ProcessExport() {
  ExportRun run(settings_, database_, journal_, across_runs_, static_cast<RunReports&>(*this),
                mail_bridge_, program_path_, client_look_ahead_);
  run.Process();
  // A run that ended before it had a stamp leaves the earlier one in place, so the stop can still
  // find the files of the last run that made some.
  if (!run.stamp().empty()) last_stamp_ = run.stamp();
  if (!run.package_name().empty()) last_package_name_ = run.package_name();
}

void TsrvHalvexExport_Out::ScheduleTimerFired() {
  if (stopping_) return;
  // Off during the run; the time to the next run therefore counts from the end of this one.
  schedule_timer_.SetEnabled(false);
  try {
    // A normal run begins a new retry series and replaces a retry still waiting. This must come
    // before ProcessExport, which may itself arm the retry timer.
    if (!retry_run_) {
      retry_count_ = 0;
      retry_timer_.SetEnabled(false);
    }
    if (retry_run_) {
      retry_run_ = false;
      ProcessExport();
    } else {
      ProcessExport();
      std::string status;
      // Only a normal run works out a new delay; after a retry run the timer keeps the interval it
      // had.
      const int32_t seconds = NextRunSeconds(schedule_, status, DateTime::Now());
      schedule_timer_.SetInterval(seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0);
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on Timer (") + e.what() + ")", true);
  }
  // Reached after an exception too, so one failed firing does not end the schedule.
  if (!stopping_) schedule_timer_.SetEnabled(true);
}

// Fires once per failure: RunFailed must enable the timer again for another retry. The flag tells
// the shared handler to keep retry_count_, without which the limit would never be reached.
void TsrvHalvexExport_Out::RetryTimerFired() {
  if (stopping_) return;
  retry_timer_.SetEnabled(false);
  retry_run_ = true;
  ScheduleTimerFired();
}

void TsrvHalvexExport_Out::LogNextProcess() {
  WriteLog(std::string(60, '-'), settings_.extended_logs);
  WriteLog(NextProcessLine(schedule_timer_.Interval()), settings_.extended_logs);
}

// Failures of other kinds add no setting lines and go straight to the retry rule.
void TsrvHalvexExport_Out::MailFailed(SmtpFailure failure) {
  // The settings to mend follow the error: the server's, or the account's (its secret hidden).
  if (!stopping_ && failure == SmtpFailure::kServer) {
    WriteLog(SettingLine(MervoSmtpKey, kSMTPServer, settings_.smtp.server), true);
    WriteLog(SettingLine(MervoSmtpKey, kSMTPPort, settings_.smtp.port), true);
  } else if (!stopping_ && failure == SmtpFailure::kLogin) {
    WriteLog(SettingLine(MervoSmtpKey, kSMTPLogin, settings_.smtp.login), true);
    WriteLog(SettingLine(MervoSmtpKey, kSMTPPass, settings_.smtp.password), true);
  }
  RunFailed();
}

void TsrvHalvexExport_Out::RunFailed() {
  if (stopping_) return;
  // With a limit of 3, the failed normal run and the first two failed retries announce retries 1,
  // 2 and 3; the fourth failure finds 3 < 3 false and ends the series. A limit of 0 allows no
  // retry.
  if (retry_count_ < settings_.retry_limit) {
    retry_timer_.SetEnabled(true);
    ++retry_count_;
    WriteLog("Export failed, nothing is delivered. Retry " + std::to_string(retry_count_) + " of " +
                 std::to_string(settings_.retry_limit) + " starts after " +
                 std::to_string(retry_timer_.Interval() / 1000) + " second(s)",
             true);
  } else {
    retry_timer_.SetEnabled(false);
    WriteLog("Export failed, nothing is delivered. No retry is left", true);
  }
  LogNextProcess();
}

void TsrvHalvexExport_Out::MailSent(const std::string& package_name, const std::string& recipient) {
  if (stopping_) return;
  WriteLog("Package " + package_name + " delivered to the address " + recipient, true);
  retry_count_ = 0;
  retry_timer_.SetEnabled(false);
  // The package leaves the working folder only now that the mail is confirmed. The result is not
  // needed, as MoveToBack writes its own line on failure.
  MoveToBack(settings_, journal_, package_name);
  LogNextProcess();
}

// May run on the gateway's thread, so it touches nothing but the journal.
void TsrvHalvexExport_Out::GatewayLog(const std::string& text) { WriteLog(text, true); }

}  // namespace halvex
