// The service object: its settings, its start and stop, the worker's schedule of normal and
// retry passes as the journal shows it, pause and continue around a running pass, and the
// program itself installed and run under the service manager.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "common/settings.h"
#include "mail_intake_service/halvex_mervo_in_service.h"
#include "mail_intake_service/main_halvex_thread.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"
#include "tests/fixtures/hostile_pop3_server.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

class ServiceTest : public MailIntakeTest {
 protected:
  void SetInt(const std::string& name, int value, const std::string& key = SettingsKey) {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteInteger(name, value);
  }
  void SetText(const std::string& name, const std::string& value,
               const std::string& key = SettingsKey) {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
  }
  // The mailbox of the private dovecot, the import folder and extended logs.
  void WriteMailboxSettings() {
    SetText(kCFolderMervoImport, import_.substr(0, import_.size() - 1));
    SetInt(kMervoExtendedLogs, 1);
    SetText(kPOP3Server, "127.0.0.1", MervoPop3Key);
    SetInt(kPOP3Port, dovecot_->port(), MervoPop3Key);
    SetText(kPOP3Login, XorWithAccountKey(kMailbox), MervoPop3Key);  // text: converted on read
    SetText(kPOP3Pass, XorWithAccountKey(kMailboxPassword), MervoPop3Key);
  }
  THalvexMervoInService& MakeService() {
    service_ = std::make_unique<THalvexMervoInService>(*journal_, StandInFactory(),
                                                       program_folder_ + "HalvexMervoInSrvc");
    return *service_;
  }
  // The service manager's world of this test: the run folder, the event log, and the
  // environment file the programs it starts run with.
  void UseServiceManager() {
    setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
    setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
    UseServiceEnvironmentFile(dir_.File("environment"));
    fs::create_directories(dir_.File("run"));
  }
  // Today's journal of the program, written into `folder`.
  std::string ProgramJournal(const std::string& folder) const {
    Journal program_journal(kMailIntakeJournal, nullptr, program_folder_);
    return ReadFileBytes(program_journal.JournalFileName(folder, DateTime::Now()));
  }
  void Stop() {
    bool stopped = false;
    service_->ServiceStop(stopped);
    EXPECT_TRUE(stopped);
  }

  std::unique_ptr<THalvexMervoInService> service_;
};

TEST_F(ServiceTest, SettingsDefaultsWithoutAnyKey) {
  auto& service = MakeService();
  service.ReadSettings();
  const MailIntakeSettings& s = service.settings();
  // Mail never lands beside the programs: the import folder is the program's data folder.
  EXPECT_EQ(s.ImportFolder, dir_.File("data/HalvexMervoInSrvc/"));
  EXPECT_TRUE(fs::is_directory(s.ImportFolder));
  EXPECT_EQ(s.FolderMervoInSrvc, "");
  EXPECT_EQ(s.CIntervalMervoInSrvc, 86400);
  EXPECT_EQ(s.TimeOutInterval, 90);
  EXPECT_EQ(s.TimeOutCount, 3);
  EXPECT_FALSE(s.ExtendedLogs);
  EXPECT_FALSE(s.WebExtendedLogs);
  EXPECT_EQ(s.POP3Server, "");
  EXPECT_EQ(s.POP3Port, 0);  // the POP3 subkey is missing
  EXPECT_EQ(s.MailMarker, kIntakeMarker);
  EXPECT_EQ(s.MaxUnzipFileSize, 512u << 20);
  EXPECT_EQ(s.MaxLetterSize, 751619276u);  // 512 MB and two fifths more, for base64
  EXPECT_EQ(s.IntakeRecordDays, 42);
  platform::Registry registry;
  EXPECT_FALSE(registry.KeyExists(SettingsKey));  // nothing is created
}

TEST_F(ServiceTest, SettingsFromTheRegistry) {
  SetText(kCFolderMervoImport, "/data/import");
  SetText(kFolderMervoInSrvc, "/var/log/halvex");
  SetInt(kCIntervalMervoInSrvc, 600);
  SetInt(kTimeOutInterval, 30);
  SetInt(kTimeOutCount, 5);
  SetInt(kMervoExtendedLogs, 2);  // only 1 is on
  SetInt(kWebExtendedLogs, 1);
  SetInt(kMaxUnzipFileSizeMB, 300);
  SetInt(kIntakeRecordDays, 90);
  SetText(kPOP3Server, "mail.example.com", MervoPop3Key);
  SetText(kPOP3Login, XorWithAccountKey("box"), MervoPop3Key);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(MervoPop3Key, false));
    registry.WriteBinaryData(kPOP3Pass, XorWithAccountKey("pw").data(), 2);
    ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, true));
    registry.WriteString(kSMTPLogin, XorWithAccountKey("sender"));
  }
  auto& service = MakeService();
  service.ReadSettings();
  const MailIntakeSettings& s = service.settings();
  EXPECT_EQ(s.ImportFolder, "/data/import/");
  EXPECT_EQ(s.FolderMervoInSrvc, "/var/log/halvex");
  EXPECT_EQ(s.CIntervalMervoInSrvc, 600);
  EXPECT_EQ(s.TimeOutInterval, 30);
  EXPECT_EQ(s.TimeOutCount, 5);
  EXPECT_FALSE(s.ExtendedLogs);
  EXPECT_TRUE(s.WebExtendedLogs);
  EXPECT_EQ(s.POP3Server, "mail.example.com");
  EXPECT_EQ(s.POP3Port, 110);
  EXPECT_EQ(s.POP3Login, "box");
  EXPECT_EQ(s.POP3Pass, "pw");
  EXPECT_EQ(s.IntakeRecordDays, 90);
  // The letter limit follows the unpacking limit unless it is set itself.
  EXPECT_EQ(s.MaxUnzipFileSize, 300u << 20);
  EXPECT_EQ(s.MaxLetterSize, 420u << 20);
  SetInt(kMaxLetterSizeMB, 40);
  service.ReadSettings();
  EXPECT_EQ(service.settings().MaxLetterSize, 40u << 20);
  // Account values found as text are rewritten as binary, the SMTP ones too.
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(MervoPop3Key, false));
  EXPECT_EQ(registry.GetDataType(kPOP3Login), platform::RegType::kBinary);
  ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, false));
  EXPECT_EQ(registry.GetDataType(kSMTPLogin), platform::RegType::kBinary);
}

TEST_F(ServiceTest, StartFailsOnUnreadableSettingsOrJournal) {
  // A value of the wrong type: the error reaches the journal only because it is open already.
  SetText(kTimeOutCount, "not a number");
  auto& service = MakeService();
  bool started = true;
  service.ServiceStart(started);
  EXPECT_FALSE(started);
  EXPECT_TRUE(HasLineStartingWith("Error. Init Halvex Request Data Daemon. ")) << JournalText();

  // A journal folder that cannot be made: the start fails and the journal stays closed.
  SetInt(kTimeOutCount, 3);
  WriteFileBytes(dir_.File("blocker"), "a file");
  SetText(kFolderMervoInSrvc, dir_.File("blocker/logs"));
  service.ServiceStart(started);
  EXPECT_FALSE(started);
  EXPECT_FALSE(journal_->IsOpen());
  EXPECT_FALSE(HasLine("Main thread started..."));
}

TEST_F(ServiceTest, RetryPassesFollowAFailedConnectionUpToTheCount) {
  SetText(kCFolderMervoImport, import_.substr(0, import_.size() - 1));
  SetInt(kMervoExtendedLogs, 1);
  SetInt(kCIntervalMervoInSrvc, 3600);
  SetInt(kTimeOutInterval, 1);
  SetInt(kTimeOutCount, 2);
  SetText(kPOP3Server, "127.0.0.1", MervoPop3Key);
  ClosedLoopbackPort closed;
  SetInt(kPOP3Port, closed.port(), MervoPop3Key);
  SetText(kPOP3Login, XorWithAccountKey("box"), MervoPop3Key);
  SetText(kPOP3Pass, XorWithAccountKey("pw"), MervoPop3Key);
  auto& service = MakeService();
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  // The first pass and two retry passes about a second apart, then nothing for an hour.
  const std::string failed = "POP3: Joining with server unsuccessfully";
  ASSERT_TRUE(Eventually([&] { return CountLines(failed) == 3; }, 20)) << JournalText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(CountLines(failed), 3u);
  EXPECT_EQ(CountLines("Start RequestData Mervo InSrvc"), 3u);
  Stop();

  const auto lines = JournalLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Starting Halvex Request Data Daemon...");
  EXPECT_EQ(lines.back(), "Halvex Request Data Mervo InSrvc Daemon stopped...");
  EXPECT_EQ(lines[lines.size() - 2], "Main thread stopped...");
  EXPECT_TRUE(HasLine("Main thread started..."));
  EXPECT_TRUE(HasLine("Halvex Request Data Mervo InSrvc Daemon started..."));
}

TEST_F(ServiceTest, NoRetryPassWhenTheCountIsZeroAndBackToBackPassesAtIntervalZero) {
  SetInt(kMervoExtendedLogs, 1);
  SetInt(kTimeOutInterval, 0);
  SetInt(kTimeOutCount, 0);
  SetText(kPOP3Server, "127.0.0.1", MervoPop3Key);
  ClosedLoopbackPort closed;
  SetInt(kPOP3Port, closed.port(), MervoPop3Key);
  SetText(kPOP3Login, XorWithAccountKey("box"), MervoPop3Key);
  SetText(kPOP3Pass, XorWithAccountKey("pw"), MervoPop3Key);
  {
    auto& service = MakeService();
    bool started = false;
    service.ServiceStart(started);
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Stop();
    EXPECT_EQ(CountLines("Start RequestData Mervo InSrvc"), 1u) << JournalText();
  }
  // With no mailbox and no pause between passes, the passes follow each other at once.
  SetInt(kCIntervalMervoInSrvc, 0);
  SetText(kPOP3Server, "", MervoPop3Key);
  journal_->CreateJournal("");
  auto& service = MakeService();
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  EXPECT_TRUE(Eventually([&] { return CountLines("POP3 server is not set!") >= 20; }, 20));
  Stop();
}

TEST_F(ServiceTest, PauseTakesEffectAfterTheRunningPassAndContinueRunsTheDuePass) {
  WriteMailboxSettings();
  SetInt(kCIntervalMervoInSrvc, 1);
  PutLetter("WebForMervo", {{"a.bin", "a"}});
  auto& service = MakeService();

  std::mutex mutex;
  std::condition_variable changed;
  bool in_pass = false, release = false;
  std::atomic<int> retrieves{0};
  service.pass().SetBeforeRetrieveHook([&](int) {
    ++retrieves;
    std::unique_lock lock(mutex);
    in_pass = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return in_pass; }));
  }
  bool paused = false;
  service.ServicePause(paused);  // returns while the pass still runs
  EXPECT_TRUE(paused);
  EXPECT_EQ(service.worker_state(), 2);
  EXPECT_FALSE(HasLine("Finish RequestData Mervo InSrvc"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(Eventually([&] { return HasLine("Finish RequestData Mervo InSrvc"); }));
  EXPECT_TRUE(Exists(import_ + "a.bin"));
  // Paused across several pass intervals: no pass starts.
  PutLetter("WebForMervo", {{"b.bin", "b"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(CountLines("Start RequestData Mervo InSrvc"), 1u) << JournalText();

  bool continued = false;
  service.ServiceContinue(continued);
  EXPECT_TRUE(continued);
  EXPECT_EQ(service.worker_state(), 0);
  ASSERT_TRUE(Eventually([&] { return Exists(import_ + "b.bin"); }));

  // Stop while paused: released together with the end request, no further pass.
  service.ServicePause(paused);
  // A pass that had just begun when the pause came runs to its end first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(Eventually([&] {
    return CountLines("Start RequestData Mervo InSrvc") ==
           CountLines("Finish RequestData Mervo InSrvc");
  }));
  const size_t passes = CountLines("Start RequestData Mervo InSrvc");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Stop();
  EXPECT_EQ(CountLines("Start RequestData Mervo InSrvc"), passes);
  const auto lines = JournalLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 3], "Main thread resumed...");
  EXPECT_EQ(lines[lines.size() - 2], "Main thread stopped...");
  EXPECT_EQ(lines.back(), "Halvex Request Data Mervo InSrvc Daemon stopped...");
  EXPECT_EQ(CountLines("Main thread suspended..."), 2u);
}

TEST_F(ServiceTest, StopWaitsForTheRunningPass) {
  WriteMailboxSettings();
  PutLetter("WebForMervo", {{"a.bin", "a"}});
  auto& service = MakeService();
  std::atomic<bool> in_pass{false};
  service.pass().SetBeforeRetrieveHook([&](int) {
    in_pass = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  ASSERT_TRUE(Eventually([&] { return in_pass.load(); }));
  Stop();
  // The pass ended (its letter taken) before the stop line, which is the last.
  EXPECT_TRUE(Exists(import_ + "a.bin"));
  EXPECT_TRUE(LettersLeft().empty());
  const auto lines = JournalLines();
  EXPECT_EQ(lines.back(), "Halvex Request Data Mervo InSrvc Daemon stopped...");
  EXPECT_TRUE(HasLine("Finish RequestData Mervo InSrvc"));
}

TEST_F(ServiceTest, AfterInstallWritesTheDescriptionOnlyIntoAnExistingKey) {
  auto& service = MakeService();
  service.ServiceAfterInstall(kMailIntakeServiceName);
  platform::Registry registry;
  EXPECT_FALSE(registry.KeyExists(platform::ServiceKeyPath(kMailIntakeServiceName)));
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kMailIntakeServiceName), true));
  registry.CloseKey();
  service.ServiceAfterInstall(kMailIntakeServiceName);
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kMailIntakeServiceName), false));
  EXPECT_EQ(registry.ReadString("Description"), kMailIntakeDescription);
}

// The worker alone, with a stand-in pass that keeps the retry state as the mailbox read does:
// the first pass connects, every later one fails.
TEST(WorkerScheduleTest, RetryPassesHoldBackTheDueNormalPassWhichThenRunsAtOnce) {
  TempDir dir;
  Journal journal(kMailIntakeJournal, nullptr, dir.path() + "/");
  RetryState retry;
  struct Pass {
    bool normal;
    double start, end;  // seconds since the worker started
  };
  std::mutex mutex;
  std::vector<Pass> passes;
  const auto t0 = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  WorkerSchedule schedule;
  schedule.pass_interval_seconds = 1;
  schedule.retry_interval_seconds = 1;
  schedule.retry_count = 3;
  TMainHalvexThread worker(
      [&](bool is_normal) {
        const double start = now();
        if (is_normal) retry = {};
        bool first;
        {
          std::lock_guard lock(mutex);
          first = passes.empty();
        }
        if (!first) {  // a failed connection
          if (retry.RetryCounter < schedule.retry_count) {
            retry.RetryPending = true;
            ++retry.RetryCounter;
          } else {
            retry.RetryPending = false;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        passes.push_back({is_normal, start, now()});
      },
      retry, schedule, journal);
  worker.Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return passes.size() >= 6;
  }));
  worker.Terminate();
  worker.WaitFor();

  // Normal at start, normal a second later (fails), three retries, then the normal pass that
  // fell due during the retries.
  ASSERT_GE(passes.size(), 6u);
  const std::vector<bool> kinds = {true, true, false, false, false, true};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(passes[i].normal, kinds[i]) << i;
  EXPECT_GE(passes[1].start - passes[0].end, 0.98);
  // The first retry runs at once: the last retry time is the end of the first pass, which
  // lies more than the retry interval back; a normal pass never sets it.
  EXPECT_LT(passes[2].start - passes[1].end, 0.5);
  EXPECT_GE(passes[3].start - passes[2].end, 0.98);
  EXPECT_GE(passes[4].start - passes[3].end, 0.98);
  // The normal pass was due a second after the failed one; it waited for the retries.
  EXPECT_LT(passes[5].start - passes[4].end, 0.5);
  EXPECT_GE(passes[5].start - passes[1].end, 1.9);
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// An archive key with which no intake archive could be opened (it gives the password the byte
// 0) is refused at the start, with its reason in the journal.
TEST_F(ServiceTest, AnArchiveKeyThatGivesAnUnusablePasswordIsRefusedAtStart) {
  setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  WriteMailboxSettings();
  SetText(kArchiveKey, "Xe0123456789abcdef");  // "e" is also the intake marker's second letter
  const std::string journal_folder = dir_.File("program-journal");
  SetText(kFolderMervoInSrvc, journal_folder);
  int status = -1;
  const std::string out = RunCommand(
      "timeout 30 '" + std::string(HALVEX_MAIL_INTAKE_PROGRAM) + "' -foreground 2>&1", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(status, 124) << "the program did not end: the key was not refused";
  const std::string text = ProgramJournal(journal_folder);
  EXPECT_NE(text.find("] Error. Init Halvex Request Data Daemon. The archive key (ArchiveKey) "
                      "cannot be used"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Main thread started..."), std::string::npos);
}

TEST_F(ServiceTest, ProgramInstalledStartedAndStoppedByTheServiceManager) {
  UseServiceManager();
  WriteMailboxSettings();
  const std::string journal_folder = dir_.File("program-journal");
  SetText(kFolderMervoInSrvc, journal_folder);
  PutLetter("WebForMervo", {{"from-program.bin", "p"}});
  const std::string program = HALVEX_MAIL_INTAKE_PROGRAM;
  const std::string sc = HALVEX_SC_PROGRAM;
  int status = -1;
  std::string out = RunCommand("'" + program + "' /INSTALL /SILENT 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kMailIntakeServiceName), false));
    EXPECT_EQ(registry.ReadString("Description"), kMailIntakeDescription);
    EXPECT_EQ(registry.ReadString("DisplayName"), "HalvexMervoInService");
  }
  out = RunCommand("'" + sc + "' start HalvexMervoInService 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const bool taken = Eventually([&] { return Exists(import_ + "from-program.bin"); }, 30);
  out = RunCommand("'" + sc + "' stop HalvexMervoInService 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(taken);
  EXPECT_TRUE(Eventually([&] {
    int s = 0;
    return RunCommand("'" + sc + "' query HalvexMervoInService 2>&1", &s).find("STOPPED") !=
           std::string::npos;
  }));
  const std::string text = ProgramJournal(journal_folder);
  EXPECT_NE(text.find("] Halvex Request Data Mervo InSrvc Daemon started..."), std::string::npos);
  const std::string last = "] Halvex Request Data Mervo InSrvc Daemon stopped...\r\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  RunCommand("'" + program + "' /UNINSTALL /SILENT 2>&1", &status);
  EXPECT_EQ(status, 0);
}

// The context switches of every thread of process `pid` so far: each time one of them slept and
// was woken, or was put aside.
uint64_t ContextSwitches(pid_t pid) {
  uint64_t total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(field, 0) == 0) total += std::stoull(line.substr(std::strlen(field)));
      }
    }
  }
  return total;
}

// Between passes the service sleeps until the next one is due: idle, its threads are not woken
// at all. Pause, continue and stop reach the sleeping worker at once.
TEST_F(ServiceTest, IdleProgramSleepsUntilTheNextPassAndWakesForItsControls) {
  const std::string run_dir = dir_.File("run");
  setenv("HALVEX_RUN_DIR", run_dir.c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  UseServiceEnvironmentFile(dir_.File("environment"));
  fs::create_directories(run_dir);
  WriteMailboxSettings();
  SetText(kFolderMervoInSrvc, program_folder_.substr(0, program_folder_.size() - 1));
  SetInt(kCIntervalMervoInSrvc, 5);
  const std::string program = HALVEX_MAIL_INTAKE_PROGRAM;
  const std::string sc = HALVEX_SC_PROGRAM;
  int status = -1;
  std::string out = RunCommand("'" + program + "' /INSTALL /SILENT 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  struct Uninstall {
    std::string sc, program;
    ~Uninstall() {
      int s = 0;
      RunCommand("'" + sc + "' stop HalvexMervoInService 2>&1", &s);
      RunCommand("'" + program + "' /UNINSTALL /SILENT 2>&1", &s);
    }
  } uninstall{sc, program};
  const std::string start_line = "Start RequestData Mervo InSrvc";
  const std::string finish_line = "Finish RequestData Mervo InSrvc";
  auto control = [&](const std::string& command) {
    const auto begin = std::chrono::steady_clock::now();
    int s = -1;
    const std::string text =
        RunCommand("'" + sc + "' " + command + " HalvexMervoInService 2>&1", &s);
    EXPECT_EQ(s, 0) << command << ": " << text;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };

  control("start");
  ASSERT_TRUE(Eventually([&] { return HasLine(finish_line); }, 30)) << JournalText();
  const auto first_pass_end = std::chrono::steady_clock::now();
  const pid_t pid =
      platform::LockHolderPid(platform::RunFilesFor(run_dir, kMailIntakeServiceName).lock);
  ASSERT_GT(pid, 0);

  // Two idle seconds, well before the next pass: a worker that looked at the clock every
  // millisecond was woken about 2000 times.
  const uint64_t before = ContextSwitches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t woken = ContextSwitches(pid) - before;
  ASSERT_EQ(CountLines(start_line), 1u) << "the idle time ran into the next pass";
  EXPECT_LT(woken, 20u) << "context switches in two idle seconds";

  // Paused past the time the next pass falls due: no pass, and no wake-ups either.
  EXPECT_LT(control("pause"), 2.0);
  std::this_thread::sleep_until(first_pass_end + std::chrono::seconds(6));
  const uint64_t paused_before = ContextSwitches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(ContextSwitches(pid) - paused_before, 10u);
  EXPECT_EQ(CountLines(start_line), 1u) << JournalText();
  // Continue runs the pass that fell due at once.
  const auto continued = std::chrono::steady_clock::now();
  EXPECT_LT(control("continue"), 2.0);
  ASSERT_TRUE(Eventually([&] { return CountLines(finish_line) == 2; })) << JournalText();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - continued).count(),
            3.0);
  // Stop ends the sleeping worker at once, long before its next pass.
  const auto stopping = std::chrono::steady_clock::now();
  control("stop");
  EXPECT_TRUE(Eventually(
      [&] {
        return platform::LockHolderPid(
                   platform::RunFilesFor(run_dir, kMailIntakeServiceName).lock) == 0;
      },
      10));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count(),
            3.0);
  EXPECT_EQ(CountLines(start_line), 2u);
  const auto lines = JournalLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Halvex Request Data Mervo InSrvc Daemon stopped...") << JournalText();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// The wall clock of the program is set back, then forward, by hours (libfaketime): the passes
// keep their interval all the same.
TEST_F(ServiceTest, WallClockSetBackOrForwardMovesNoPass) {
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(faketime)) GTEST_SKIP() << "libfaketime is not installed";
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "libfaketime cannot start under AddressSanitizer's runtime";
  }
  setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  fs::create_directories(dir_.File("run"));
  SetText(kFolderMervoInSrvc, program_folder_.substr(0, program_folder_.size() - 1));
  SetInt(kMervoExtendedLogs, 1);
  SetInt(kCIntervalMervoInSrvc, 4);
  // The program's wall clock: read from this file at every look.
  const std::string clock_file = dir_.File("wall-clock");
  auto set_wall_clock = [&](const std::string& time) { WriteFileBytes(clock_file, "@" + time); };
  set_wall_clock("2026-06-01 12:00:00");
  const std::string journal_file = journal_->JournalFileName(
      program_folder_.substr(0, program_folder_.size() - 1), DateTime::FromDate(2026, 6, 1));
  auto passes = [&] {
    if (!Exists(journal_file)) return size_t{0};
    const std::string text = ReadFileBytes(journal_file);
    size_t count = 0;
    for (size_t at = text.find("] Finish RequestData Mervo InSrvc"); at != std::string::npos;
         at = text.find("] Finish RequestData Mervo InSrvc", at + 1)) {
      ++count;
    }
    return count;
  };
  int pid = -1;
  {
    ScopedEnv environment;  // for the program only
    environment.Set("LD_PRELOAD", faketime);
    environment.Set("FAKETIME_TIMESTAMP_FILE", clock_file);
    environment.Set("FAKETIME_NO_CACHE", "1");
    environment.Set("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    pid = SpawnProgram(HALVEX_MAIL_INTAKE_PROGRAM, {"-foreground"}, dir_.File("out.txt"));
  }
  struct End {
    int pid;
    ~End() {
      kill(pid, SIGTERM);
      WaitProgram(pid, 20000);
    }
  } end{pid};
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };

  ASSERT_TRUE(Eventually([&] { return passes() == 1; }, 30)) << ReadFileBytes(dir_.File("out.txt"));
  const auto first = Clock::now();
  // Two hours back: the next pass comes after the interval all the same.
  set_wall_clock("2026-06-01 10:00:00");
  ASSERT_TRUE(Eventually([&] { return passes() == 2; }, 10)) << ReadFileBytes(journal_file);
  EXPECT_GE(seconds_since(first), 3.5);
  const auto second = Clock::now();
  // Three hours forward: no pass at once.
  set_wall_clock("2026-06-01 13:00:00");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(passes(), 2u) << ReadFileBytes(journal_file);
  ASSERT_TRUE(Eventually([&] { return passes() == 3; }, 10)) << ReadFileBytes(journal_file);
  EXPECT_GE(seconds_since(second), 3.5);
}

// A stop does not wait for a mail server that never ends its letter: halvex-sc, which waits 30
// seconds for the outcome, sees the service stopped, and the journal says why the read ended.
TEST_F(ServiceTest, StopEndsAPassThatWaitsOnTheMailServer) {
  UseServiceManager();
  const std::string program = HALVEX_MAIL_INTAKE_PROGRAM;
  const std::string sc = HALVEX_SC_PROGRAM;
  int status = -1;
  std::string out = RunCommand("'" + program + "' /INSTALL /SILENT 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  using Behaviour = HostilePop3Server::Behaviour;
  for (Behaviour behaviour : {Behaviour::kTricklingLetter, Behaviour::kSilentLetter}) {
    SCOPED_TRACE(behaviour == Behaviour::kTricklingLetter ? "trickling" : "silent");
    HostilePop3Server server(behaviour, 0);
    WriteMailboxSettings();
    SetInt(kPOP3Port, server.port(), MervoPop3Key);
    const std::string journal_folder = dir_.File("program-journal");
    SetText(kFolderMervoInSrvc, journal_folder);
    fs::remove_all(journal_folder);

    out = RunCommand("'" + sc + "' start HalvexMervoInService 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(Eventually([&] { return server.misbehaved() > 0; }, 30));
    out = RunCommand("'" + sc + "' stop HalvexMervoInService 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("STATE              : 1  STOPPED"), std::string::npos) << out;

    const std::string text = ProgramJournal(journal_folder);
    EXPECT_NE(text.find("] ERROR on MailRead (The service is stopping: the session with the mail "
                        "server is ended)\r\n"),
              std::string::npos)
        << text;
    const std::string last = "] Halvex Request Data Mervo InSrvc Daemon stopped...\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  }
  RunCommand("'" + program + "' /UNINSTALL /SILENT 2>&1", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace halvex::testing
