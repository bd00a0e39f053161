/*
 * Turns service controls into the life of one worker thread that runs the intake passes. A start
 * goes through settings, journal, archive key check and then the worker; a failure on the way
 * leaves its text for the event log. Pause and continue act on the worker and record the state
 * that a later stop looks at. The service thread shares the time of the stop request with the
 * worker through an atomic, because it is blocked waiting while the running pass asks whether its
 * grace is over.
 */
#include "mail_intake_service/halvex_mervo_in_service.h"

#include <exception>

#include "common/data_folders.h"
#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"

namespace halvex {

THalvexMervoInService::THalvexMervoInService(Journal& journal,
                                             IntakeServerClientFactory make_intake_server,
                                             std::string program_path)
    : journal_(journal),
      program_path_(std::move(program_path)),
      pass_(settings_, journal, retry_, std::move(make_intake_server), program_path_) {
  // Set here, before a worker exists, so that the first pass can already ask about a stop.
  pass_.SetStopRequest([this] { return MailStopDue(); });
}

THalvexMervoInService::~THalvexMervoInService() {
  // After ServiceStop there is no worker left and nothing happens here. Otherwise the worker must
  // have ended before the members go, since its callback uses this object. Terminate comes before
  // Resume so that a paused worker wakes up to the end request.
  if (MainThread) {
    NoteStopAsked();
    MainThread->Terminate();
    MainThread->Resume();
    MainThread->WaitFor();
  }
}

platform::ServiceProperties THalvexMervoInService::Properties() {
  platform::ServiceProperties properties;
  properties.name = kMailIntakeServiceName;
  properties.display_name = kMailIntakeDisplayName;
  return properties;
}

platform::ServiceHandlers THalvexMervoInService::Handlers() {
  platform::ServiceHandlers handlers;
  handlers.on_after_install = [this](platform::Service& service) {
    ServiceAfterInstall(service.name());
  };
  handlers.on_start = [this](platform::Service& service, bool& started) {
    ServiceStart(started);
    // The journal may be what failed: the reason goes to the event log as well.
    if (!started) service.ReportStartFailure(start_error_);
  };
  handlers.on_pause = [this](platform::Service&, bool& paused) { ServicePause(paused); };
  handlers.on_continue = [this](platform::Service&, bool& continued) {
    ServiceContinue(continued);
  };
  handlers.on_stop = [this](platform::Service&, bool& stopped) { ServiceStop(stopped); };
  // ServiceExecute: the service thread handles controls until the service has stopped.
  handlers.on_execute = [](platform::Service& service) {
    while (!service.Terminated()) service.ProcessRequests(true);
  };
  return handlers;
}

void THalvexMervoInService::ServiceStart(bool& started) {
  // Clears the mark of an earlier stop. Left in place, it would make MailStopDue true from the
  // first pass of the new run.
  stop_asked_at_ = 0;
  started = InitDaemon();
  if (started) {
    worker_state_ = 0;
    WriteLog("Halvex Request Data Mervo InSrvc Daemon started...", true);
  }
}

bool THalvexMervoInService::InitDaemon() {
  try {
    // The settings come first: the journal's folder and the days it keeps files are taken from
    // them.
    ReadSettings();
    CreateJournal();
    // An archive key that no archive could be opened with is refused at once.
    CheckArchivePassword(settings_.MailMarker);
    WriteLog("Starting Halvex Request Data Daemon...", true);
  } catch (const std::exception& e) {
    start_error_ = std::string("Error. Init Halvex Request Data Daemon. ") + e.what();
    WriteLog(start_error_, true);
    return false;
  }
  return InitHalvexThread();
}

void THalvexMervoInService::ReadSettings() {
  // Mail never lands beside the programs: the default import folder is the program's data
  // folder, made with its parents (it is ours); when it cannot be made, the pass says why.
  const std::string default_import_folder = ProgramDataFolder(kMailIntakeJournal.program);
  settings_ = ReadMailIntakeSettings(default_import_folder);
  // A folder set to another path is not created here.
  if (settings_.ImportFolder == default_import_folder) {
    try {
      CreateDataFolder(default_import_folder);
    } catch (const std::exception&) {
    }
  }
  retry_.RetryCounter = 0;
}

void THalvexMervoInService::CreateJournal() {
  journal_.SetKeepFilesDays(settings_.KeepFilesDays);
  journal_.CreateJournal(settings_.FolderMervoInSrvc);
}

bool THalvexMervoInService::InitHalvexThread() {
  try {
    WorkerSchedule schedule;
    schedule.pass_interval_seconds = settings_.CIntervalMervoInSrvc;
    schedule.retry_interval_seconds = settings_.TimeOutInterval;
    schedule.retry_count = settings_.TimeOutCount;
    auto thread = std::make_unique<TMainHalvexThread>(
        [this](bool is_normal) { RequestDataPass(is_normal); }, retry_, schedule, journal_);
    // Started before it is stored: if Start throws, MainThread stays empty, and a later stop does
    // not wait for a worker that never ran.
    thread->Start();
    MainThread = std::move(thread);
    WriteLog("Main thread started...", true);
    return true;
  } catch (const std::exception& e) {
    start_error_ = std::string("InitHalvexThread. Init error. Msg: ") + e.what();
    WriteLog(start_error_, true);
    return false;
  }
}

void THalvexMervoInService::StopMainThread() {
  if (MainThread) {
    // Terminate asks for the end and WaitFor blocks until it has come. A suspended worker has to
    // be resumed by the caller first, as ServiceStop does.
    MainThread->Terminate();
    MainThread->WaitFor();
    MainThread.reset();
  }
  WriteLog("Main thread stopped...", true);
}

bool THalvexMervoInService::SuspendMainThread() {
  if (MainThread) MainThread->Suspend();
  WriteLog("Main thread suspended...", true);
  return true;
}

bool THalvexMervoInService::ResumeMainThread() {
  if (MainThread) MainThread->Resume();
  WriteLog("Main thread resumed...", true);
  return true;
}

void THalvexMervoInService::RequestDataPass(bool IsNormal) { pass_.RequestDataPass(IsNormal); }

void THalvexMervoInService::NoteStopAsked() {
  std::chrono::steady_clock::rep none = 0;
  // The exchange succeeds only while the value is 0, so a repeated request does not lengthen the
  // grace. Asked at second 10 and again at second 12, the stop is due from second 13.
  stop_asked_at_.compare_exchange_strong(
      none, std::chrono::steady_clock::now().time_since_epoch().count());
}

bool THalvexMervoInService::MailStopDue() const {
  const std::chrono::steady_clock::rep asked = stop_asked_at_.load();
  if (asked == 0) return false;
  const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(asked)};
  return std::chrono::steady_clock::now() - at >= kMailStopGrace;
}

void THalvexMervoInService::ServicePause(bool& paused) {
  SuspendMainThread();
  paused = true;
  // ServiceStop reads this state to know that it must release the worker before waiting for it.
  worker_state_ = 2;
}

void THalvexMervoInService::ServiceContinue(bool& continued) {
  ResumeMainThread();
  continued = true;
  worker_state_ = 0;
}

void THalvexMervoInService::ServiceStop(bool& stopped) {
  // Must come before the wait in StopMainThread: the grace is counted from here, and without the
  // mark a pass held by a mail server would not learn that it is due to end.
  NoteStopAsked();
  if (worker_state_ == 2) {
    // The end request goes with the release, so the paused worker starts no further pass.
    if (MainThread) MainThread->Terminate();
    ResumeMainThread();
  }
  StopMainThread();
  stopped = true;
  WriteLog("Halvex Request Data Mervo InSrvc Daemon stopped...", true);
  // Closed last, after the worker has ended and the stop lines are written.
  journal_.Close();
}

void THalvexMervoInService::ServiceAfterInstall(const std::string& service_name) {
  platform::Registry registry;
  if (registry.OpenKey(platform::ServiceKeyPath(service_name), false)) {
    registry.WriteString("Description", kMailIntakeDescription);
    registry.CloseKey();
  }
}

}  // namespace halvex
