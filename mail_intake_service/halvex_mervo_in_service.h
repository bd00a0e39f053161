// `THalvexMervoInService`: the service object of the mail intake service HalvexMervoInService.
//
// Start reads the settings, opens the day's journal and starts the worker thread, which runs
// the intake passes (intake_pass.h) on its own schedule (main_halvex_thread.h). Pause holds the
// worker between passes, continue releases it, stop ends it after the running pass and closes
// the journal. A stop gives a pass that is still talking with the mail server kMailStopGrace to
// end its session, then ends that session, so that no mail server can hold the stop. The
// service has no database session: each pass calls the intake server.
//
// Threads: the handlers run on the service thread; the passes on the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/journal.h"
#include "mail_intake_service/intake_pass.h"
#include "mail_intake_service/intake_server_client.h"
#include "mail_intake_service/mail_intake_settings.h"
#include "mail_intake_service/main_halvex_thread.h"
#include "platform/service/service.h"

namespace halvex {

inline constexpr char kMailIntakeServiceName[] = "HalvexMervoInService";
inline constexpr char kMailIntakeDisplayName[] = "HalvexMervoInService";
inline constexpr char kMailIntakeDescription[] =
    "Halvex Mervo In Srvc - Data import from  Web to Mervo from xml files received by e-mail";

// How long a stop waits for the running pass's session with the mail server.
inline constexpr std::chrono::seconds kMailStopGrace{3};

class THalvexMervoInService {
 public:
  // REQUIRES: journal outlives the service object. program_path: the running program's file;
  // its folder is the default journal and import folder.
  THalvexMervoInService(Journal& journal, IntakeServerClientFactory make_intake_server,
                        std::string program_path);
  ~THalvexMervoInService();  // ends a worker still running
  THalvexMervoInService(const THalvexMervoInService&) = delete;
  THalvexMervoInService& operator=(const THalvexMervoInService&) = delete;

  // The service handlers.
  void ServiceStart(bool& started);
  void ServicePause(bool& paused);
  void ServiceContinue(bool& continued);
  void ServiceStop(bool& stopped);
  void ServiceAfterInstall(const std::string& service_name);

  static platform::ServiceProperties Properties();
  platform::ServiceHandlers Handlers();

  // The steps of the start and of the worker's control.
  bool InitDaemon();
  void ReadSettings();
  void CreateJournal();
  void WriteLog(const std::string& text, bool enabled) { journal_.WriteLog(text, enabled); }
  bool InitHalvexThread();
  void StopMainThread();
  bool SuspendMainThread();
  bool ResumeMainThread();
  void RequestDataPass(bool IsNormal);
  // True once a stop was asked for kMailStopGrace ago: the pass then ends its session with the
  // mail server. Any thread.
  bool MailStopDue() const;

  const MailIntakeSettings& settings() const { return settings_; }
  int worker_state() const { return worker_state_; }
  // For tests: the pass the worker runs (its hooks must be set before the start).
  IntakePass& pass() { return pass_; }

 private:
  // Notes the time of the first stop request.
  void NoteStopAsked();

  Journal& journal_;
  const std::string program_path_;
  MailIntakeSettings settings_;
  std::string start_error_;  // the journal line of a failed start
  RetryState retry_;
  IntakePass pass_;
  std::unique_ptr<TMainHalvexThread> MainThread;
  int worker_state_ = 0;  // 0 running, 2 paused
  // When the stop was asked, on the steady clock, in its ticks; 0 = not asked.
  std::atomic<std::chrono::steady_clock::rep> stop_asked_at_{0};
};

}  // namespace halvex
