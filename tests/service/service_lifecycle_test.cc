// A service started, paused, continued and stopped through the manager: states, the
// framework's rules for failing handlers, the main loop, and the foreground mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/service/service_error.h"
#include "platform/service/service_paths.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

using platform::kAcceptPauseContinue;
using platform::kAcceptShutdown;
using platform::kAcceptStop;
using platform::ServiceControl;
using platform::ServiceError;
using platform::ServiceState;
using platform::ServiceStatus;

// Every test gets a freshly installed service, so parameters and marks from one test do not reach
// the next. The helpers turn exceptions and the service's output files into plain values that a
// test can compare.
class ServiceLifecycleTest : public ServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallTestService()); }

  // The error number a manager call throws, or 0.
  template <typename Call>
  uint32_t ErrorOf(Call call) {
    // Only a ServiceError becomes a number; another exception passes through and fails the test. A
    // result of 0 means the call returned normally.
    try {
      call();
    } catch (const ServiceError& e) {
      return e.code();
    }
    return 0;
  }

  // The whole line must match, so "tick main" and "tick other" are told apart.
  bool HasMark(const std::string& mark) const {
    std::vector<std::string> marks = Marks();
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
  }

  // The events written under the test service's name.
  std::vector<std::string> EventTexts() const {
    // The source and type of each event are checked on the way, so a test that compares the texts
    // also requires them to be errors logged by this service.
    std::vector<std::string> texts;
    for (const platform::EventRecord& event : Events()) {
      EXPECT_EQ(event.source, kTestServiceName);
      EXPECT_EQ(event.type, platform::EventType::kError);
      texts.push_back(event.text);
    }
    return texts;
  }
};

TEST_F(ServiceLifecycleTest, UnknownServicesAreReportedAsNotInstalled) {
  platform::ServiceManager& m = manager_;
  // One table and one loop hold all five calls to the same code and the same text.
  std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"open", [&] { m.Open("NoSuchService"); }},
      {"query", [&] { m.QueryStatus("NoSuchService"); }},
      {"start", [&] { m.Start("NoSuchService"); }},
      {"pause", [&] { m.Pause("NoSuchService"); }},
      {"stop", [&] { m.Stop("NoSuchService"); }},
  };
  for (auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.code(), 1060u);
      EXPECT_STREQ(e.what(), "The specified service does not exist as an installed service.");
    }
  }
  // A name with path separators is refused as invalid, with a code of its own, instead of being
  // reported as a service that is not installed.
  EXPECT_EQ(ErrorOf([&] { m.QueryStatus("../etc/passwd"); }), platform::kErrorInvalidName);
}

TEST_F(ServiceLifecycleTest, AServiceThatNeverRanIsStopped) {
  ServiceStatus status = manager_.QueryStatus(kTestServiceName);
  EXPECT_EQ(status.state, ServiceState::kStopped);
  // A service that never ran has its own exit code, which sets it apart from one that stopped
  // cleanly and reports 0.
  EXPECT_EQ(status.win32_exit_code, platform::kErrorServiceNeverStarted);
  EXPECT_EQ(status.controls_accepted, 0u);
  EXPECT_EQ(status.pid, 0);
}

TEST_F(ServiceLifecycleTest, StartPauseContinueStop) {
  ServiceStatus started = manager_.Start(kTestServiceName, kWait);
  EXPECT_EQ(started.state, ServiceState::kRunning);
  EXPECT_EQ(started.controls_accepted, kAcceptStop | kAcceptPauseContinue | kAcceptShutdown);
  EXPECT_GT(started.pid, 0);
  // Service names compare without regard to letter case, as on Windows.
  EXPECT_EQ(manager_.QueryStatus("halvextestservice").state, ServiceState::kRunning);

  EXPECT_EQ(manager_.Pause(kTestServiceName, kWait).state, ServiceState::kPaused);
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kPaused);
  // Already paused: nothing is run again.
  EXPECT_EQ(manager_.Pause(kTestServiceName, kWait).state, ServiceState::kPaused);
  EXPECT_EQ(manager_.Continue(kTestServiceName, kWait).state, ServiceState::kRunning);
  EXPECT_EQ(manager_.Continue(kTestServiceName, kWait).state, ServiceState::kRunning);

  ServiceStatus stopped = manager_.Stop(kTestServiceName, kWait);
  EXPECT_EQ(stopped.state, ServiceState::kStopped);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(stopped.pid, 0);

  std::vector<std::string> marks = Marks();
  // Ticks and posted work leave marks at times of their own, so they are dropped before the
  // handlers' order is compared. "pause" and "continue" must then appear once each, although both
  // controls were sent twice: the repeats ran no handler.
  marks.erase(std::remove_if(marks.begin(), marks.end(),
                             [](const std::string& m) {
                               return m.rfind("tick", 0) == 0 || m.rfind("posted", 0) == 0;
                             }),
              marks.end());
  EXPECT_EQ(marks, (std::vector<std::string>{"create", "start", "pause", "continue", "stop"}));
  EXPECT_TRUE(Events().empty());

  // And it starts again after a stop.
  EXPECT_EQ(manager_.Start(kTestServiceName, kWait).state, ServiceState::kRunning);
  EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, ServiceState::kStopped);
}

TEST_F(ServiceLifecycleTest, TheMainLoopRunsTimersAndPostedWorkOnTheMainThread) {
  manager_.Start(kTestServiceName, kWait);
  // Timers start to fire some time after the service reports running, so the first tick is waited
  // for. The marks name the thread the work ran on, and none may say "other".
  ASSERT_TRUE(Eventually([&] { return HasMark("tick main"); }))
      << ::testing::PrintToString(Marks());
  EXPECT_TRUE(HasMark("posted main"));
  EXPECT_FALSE(HasMark("tick other"));
  EXPECT_FALSE(HasMark("posted other"));
}

TEST_F(ServiceLifecycleTest, AnExceptionThatEscapesToTheMainLoopIsLoggedAndTheLoopGoesOn) {
  SetParameter("ThrowOnMainLoop", 1);
  manager_.Start(kTestServiceName, kWait);
  ASSERT_TRUE(Eventually([&] { return !Events().empty(); }));
  EXPECT_EQ(EventTexts(),
            std::vector<std::string>{"Exception in the main loop: test main loop failure"});
  // The count is taken after the exception was logged and must then rise by at least three: from
  // 4, say, it has to reach 7. That shows the loop still turning, not just one last tick.
  ASSERT_TRUE(Eventually([&] { return Ticks() > 0; }));
  int ticks = Ticks();
  EXPECT_TRUE(Eventually([&] { return Ticks() > ticks + 2; }));
  EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, ServiceState::kStopped);
}

TEST_F(ServiceLifecycleTest, ControlsThatDoNotFitTheStateAreRefused) {
  // With no instance running, every control gets 1062, Windows' code for a service that has not
  // been started. Even interrogate, which changes nothing, is refused.
  platform::ServiceManager& m = manager_;
  // Stopped.
  EXPECT_EQ(ErrorOf([&] { m.Pause(kTestServiceName); }), 1062u);
  EXPECT_EQ(ErrorOf([&] { m.Continue(kTestServiceName); }), 1062u);
  EXPECT_EQ(ErrorOf([&] { m.Stop(kTestServiceName); }), 1062u);
  EXPECT_EQ(ErrorOf([&] { m.Control(kTestServiceName, ServiceControl::kInterrogate); }), 1062u);
  // Running.
  m.Start(kTestServiceName, kWait);
  EXPECT_EQ(ErrorOf([&] { m.Start(kTestServiceName); }), 1056u);
  // The call above already requires the error; this second one is made for its text.
  try {
    m.Start(kTestServiceName);
  } catch (const ServiceError& e) {
    EXPECT_STREQ(e.what(), "An instance of the service is already running.");
  }
}

TEST_F(ServiceLifecycleTest, AServiceThatDoesNotAllowPauseRefusesIt) {
  SetParameter("AllowPause", 0);
  ServiceStatus started = manager_.Start(kTestServiceName, kWait);
  // The pause flag is missing from the accepted controls, and a pause then fails with 1052, the
  // code for a control that is not valid for the service. The state would have allowed it, so
  // neither 1061 nor 1062 fits.
  EXPECT_EQ(started.controls_accepted, kAcceptStop | kAcceptShutdown);
  EXPECT_EQ(ErrorOf([&] { manager_.Pause(kTestServiceName); }), 1052u);
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kRunning);
}

TEST_F(ServiceLifecycleTest, PauseWithoutAHandlerOnlyReportsThePauseAndTimersGoOn) {
  SetParameter("HasPauseHandler", 0);
  manager_.Start(kTestServiceName, kWait);
  EXPECT_EQ(manager_.Pause(kTestServiceName, kWait).state, ServiceState::kPaused);
  // Reporting the pause does not hold the timers, since it is the service's own handler that would
  // have to do so. The count therefore keeps rising while the state stays paused.
  ASSERT_TRUE(Eventually([&] { return Ticks() > 0; }));
  int ticks = Ticks();
  EXPECT_TRUE(Eventually([&] { return Ticks() > ticks + 2; }));
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kPaused);
  EXPECT_EQ(manager_.Continue(kTestServiceName, kWait).state, ServiceState::kRunning);
}

TEST_F(ServiceLifecycleTest, AFailedStartIsLoggedAndTheServiceStops) {
  struct Case {
    int fail;
    uint32_t exit_code;
    const char* event;
  };
  // The cases are three ways to fail. The first ends with 1064, Windows' code for an exception in
  // the service; the other two end with 1066, the code for an error specific to the service.
  for (Case c :
       {Case{1, 1064, "Service failed on start: test start failure"},
        Case{2, 1066, "Service failed on start: the service reported that it did not start"},
        Case{3, 1066, "Service failed on start: test start refused"}}) {
    SCOPED_TRACE(c.fail);
    // The events of the previous round are removed, so that the comparison below sees this round's
    // event alone.
    std::remove(events_path_.c_str());
    SetParameter("FailStart", c.fail);
    // A start handler that fails does not make Start throw. The call returns a stopped status, and
    // the cause is in its exit code, the event and StartFailure.
    ServiceStatus status = manager_.Start(kTestServiceName, kWait);
    EXPECT_EQ(status.state, ServiceState::kStopped);
    EXPECT_EQ(status.win32_exit_code, c.exit_code);
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).win32_exit_code, c.exit_code);
    EXPECT_EQ(EventTexts(), std::vector<std::string>{c.event});
    // The reason stays where the manager finds it.
    EXPECT_EQ(manager_.StartFailure(kTestServiceName), c.event);
    EXPECT_EQ(ErrorOf([&] { manager_.Stop(kTestServiceName); }), 1062u);
  }
  // A good start afterwards clears the exit code and the reason.
  SetParameter("FailStart", 0);
  ServiceStatus status = manager_.Start(kTestServiceName, kWait);
  EXPECT_EQ(status.state, ServiceState::kRunning);
  EXPECT_EQ(status.win32_exit_code, 0u);
  EXPECT_EQ(manager_.StartFailure(kTestServiceName), "");
}

TEST_F(ServiceLifecycleTest, AFailedStopLeavesTheServiceInItsState) {
  struct Case {
    int fail;
    bool paused;
    std::vector<std::string> events;
  };
  // Mode 1 fails with an event and mode 2 without one. The third case repeats mode 1 from the
  // paused state, to show that the service returns to the state it was in and not simply to
  // running.
  for (const Case& c :
       {Case{1, false, {"Service failed on stop: test stop failure"}}, Case{2, false, {}},
        Case{1, true, {"Service failed on stop: test stop failure"}}}) {
    SCOPED_TRACE(::testing::Message() << c.fail << (c.paused ? " paused" : " running"));
    std::remove(events_path_.c_str());
    SetParameter("FailStop", 0);
    manager_.Start(kTestServiceName, kWait);
    if (c.paused) manager_.Pause(kTestServiceName, kWait);
    ServiceState before = c.paused ? ServiceState::kPaused : ServiceState::kRunning;
    // Set while the service is already running, and it still takes effect: the service looks at
    // this parameter at the stop, not at its start.
    SetParameter("FailStop", c.fail);
    EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, before);
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, before);
    EXPECT_EQ(EventTexts(), c.events);
    // The second stop shows that the refused one left the service able to take controls. It also
    // leaves it stopped, which the next round's Start needs.
    SetParameter("FailStop", 0);
    EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, ServiceState::kStopped);
  }
}

TEST_F(ServiceLifecycleTest, AFailedPauseGoesBackToRunning) {
  manager_.Start(kTestServiceName, kWait);
  // A failed pause is not an error of the call: Pause returns the state the service went back to,
  // and the reason is in the event.
  SetParameter("FailPause", 1);
  EXPECT_EQ(manager_.Pause(kTestServiceName, kWait).state, ServiceState::kRunning);
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Service failed on pause: test pause failure"});
}

TEST_F(ServiceLifecycleTest, WhileStoppingTheServiceTakesNoControls) {
  SetParameter("StopDelayMs", 1500);
  manager_.Start(kTestServiceName, kWait);
  // Without a wait time Stop returns while the handler is still in its delay of 1500 ms, which
  // leaves room for the checks below. They must finish within that time, or they would meet a
  // stopped service.
  ServiceStatus stopping = manager_.Stop(kTestServiceName);
  EXPECT_EQ(stopping.state, ServiceState::kStopPending);
  EXPECT_EQ(stopping.controls_accepted, 0u);
  EXPECT_EQ(stopping.wait_hint_ms, 5000u);
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kStopPending);
  // 1061 says that the service cannot take a control at the moment, unlike 1062, which would mean
  // that it is not running.
  EXPECT_EQ(ErrorOf([&] { manager_.Stop(kTestServiceName); }), 1061u);
  EXPECT_EQ(ErrorOf([&] { manager_.Pause(kTestServiceName); }), 1061u);
  EXPECT_EQ(manager_.WaitWhilePending(kTestServiceName, kWait).state, ServiceState::kStopped);
}

TEST_F(ServiceLifecycleTest, WhileStartingTheServiceTakesNoControls) {
  SetParameter("StartDelayMs", 1500);
  ServiceStatus starting = manager_.Start(kTestServiceName);
  EXPECT_EQ(starting.state, ServiceState::kStartPending);
  EXPECT_EQ(starting.controls_accepted, 0u);
  EXPECT_EQ(ErrorOf([&] { manager_.Pause(kTestServiceName); }), 1061u);
  // A second start gets 1056 and not 1061: an instance already exists, even if it has not reached
  // running yet.
  EXPECT_EQ(ErrorOf([&] { manager_.Start(kTestServiceName); }), 1056u);
  EXPECT_EQ(manager_.WaitWhilePending(kTestServiceName, kWait).state, ServiceState::kRunning);
}

TEST_F(ServiceLifecycleTest, AnExecuteHandlerServesTheControls) {
  SetParameter("HasExecute", 1);
  manager_.Start(kTestServiceName, kWait);
  // The mark is polled for, since the running state does not promise that the execute handler has
  // written it yet.
  EXPECT_TRUE(Eventually([&] { return HasMark("execute"); }));
  EXPECT_EQ(manager_.Pause(kTestServiceName, kWait).state, ServiceState::kPaused);
  EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, ServiceState::kStopped);
  EXPECT_TRUE(HasMark("stop"));
}

TEST_F(ServiceLifecycleTest, AnExecuteHandlerThatEndsStopsTheServiceWithoutTheStopHandler) {
  SetParameter("HasExecute", 1);
  SetParameter("ExecuteEndsAfterMs", 200);
  manager_.Start(kTestServiceName, kWait);
  // No stop is sent here. The handler returns by itself after 200 ms and the service follows, with
  // exit code 0, as this counts as a normal end.
  EXPECT_TRUE(Eventually(
      [&] { return manager_.QueryStatus(kTestServiceName).state == ServiceState::kStopped; }));
  EXPECT_TRUE(HasMark("execute ended"));
  EXPECT_FALSE(HasMark("stop"));
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).win32_exit_code, 0u);
}

// Without its supervisor (killed first), nobody starts it again: it is stopped, with the code of
// a process that ended without stopping as a service.
TEST_F(ServiceLifecycleTest, AProcessThatDiesWithItsSupervisorIsStoppedWithTheAbortedCode) {
  ServiceStatus started = manager_.Start(kTestServiceName, kWait);
  ASSERT_GT(started.pid, 0);
  // The supervisor's process is found through the lock file it holds. Its lock must be free before
  // the service is killed, or the supervisor could still start the service again.
  const std::string supervisor = platform::RunFilesFor(run_dir_, kTestServiceName).supervisor;
  kill(platform::LockHolderPid(supervisor), SIGKILL);
  ASSERT_TRUE(Eventually([&] { return platform::LockHolderPid(supervisor) == 0; }));
  kill(started.pid, SIGKILL);
  ASSERT_TRUE(Eventually(
      [&] { return manager_.QueryStatus(kTestServiceName).state == ServiceState::kStopped; }));
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).win32_exit_code, platform::kErrorProcessAborted);
  // The query removed the socket file it left behind; nothing listens there.
  EXPECT_FALSE(std::filesystem::exists(platform::RunFilesFor(run_dir_, kTestServiceName).socket));
  EXPECT_EQ(manager_.StartFailure(kTestServiceName), "");
  // A new start works, so nothing left by the killed processes stands in its way.
  EXPECT_EQ(manager_.Start(kTestServiceName, kWait).state, ServiceState::kRunning);
}

TEST_F(ServiceLifecycleTest, StartProblemsOfTheRegistration) {
  struct Case {
    const char* value;
    int number;
    const char* text;
    uint32_t error;
  };
  // A case with a text writes a string and one without writes its number, so the 0 beside
  // ImagePath is not used. A Start value of 4 marks the service as disabled and gives 1058; a
  // program that does not exist gives 2, file not found.
  for (Case c :
       {Case{"Start", 4, nullptr, 1058}, Case{"ImagePath", 0, "/nonexistent/program", 2}}) {
    SCOPED_TRACE(c.value);
    platform::Registry registry(registry_path_, platform::RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kTestServiceName), false));
    // Read before the case changes anything, so that both values can be put back at the end of the
    // round whichever of them was replaced.
    std::string saved_path = registry.ReadString("ImagePath");
    if (c.text != nullptr) {
      registry.WriteString(c.value, c.text);
    } else {
      registry.WriteInteger(c.value, c.number);
    }
    // Here Start throws, unlike for a failing start handler, because no service process came up
    // that could report a status.
    EXPECT_EQ(ErrorOf([&] { manager_.Start(kTestServiceName); }), c.error);
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kStopped);
    registry.WriteInteger("Start", 2);
    registry.WriteString("ImagePath", saved_path);
  }
}

TEST_F(ServiceLifecycleTest, ASecondInstanceOfARunningServiceEndsAtOnce) {
  ServiceStatus first = manager_.Start(kTestServiceName, kWait);
  ProgramResult second = RunService({"-foreground"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.output.find("An instance of the service is already running."), std::string::npos)
      << second.output;
  ServiceStatus now = manager_.QueryStatus(kTestServiceName);
  EXPECT_EQ(now.state, ServiceState::kRunning);
  // The same process id shows that the first instance was left alone and not replaced by a new
  // one.
  EXPECT_EQ(now.pid, first.pid);
}

TEST_F(ServiceLifecycleTest, InTheForegroundTermAndIntMeanStop) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Without this, the "stop" mark of the SIGTERM round would satisfy the check in the SIGINT
    // round.
    std::remove(marker_path_.c_str());
    int pid = SpawnProgram(HALVEX_TEST_SERVICE_PATH, {"-foreground"}, dir_.File("out.txt"));
    ASSERT_TRUE(Eventually(
        [&] { return manager_.QueryStatus(kTestServiceName).state == ServiceState::kRunning; }));
    // In the foreground the spawned program is the service process itself, so the test can signal
    // it directly and wait for its exit code.
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).pid, pid);
    kill(pid, sig);
    EXPECT_EQ(WaitProgram(pid, 10000), 0);
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kStopped);
    EXPECT_TRUE(HasMark("stop"));
  }
}

TEST_F(ServiceLifecycleTest, ASignalDuringStartStopsTheServiceOnceItRuns) {
  SetParameter("StartDelayMs", 800);
  int pid = SpawnProgram(HALVEX_TEST_SERVICE_PATH, {"-foreground"}, dir_.File("out.txt"));
  // The signal has to arrive within the start delay of 800 ms, so the test waits for the pending
  // state and sends it at once.
  ASSERT_TRUE(Eventually(
      [&] { return manager_.QueryStatus(kTestServiceName).state == ServiceState::kStartPending; }));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid, 10000), 0);
  std::vector<std::string> marks = Marks();
  auto start = std::find(marks.begin(), marks.end(), "start");
  auto stop = std::find(marks.begin(), marks.end(), "stop");
  // Both marks must exist, with "start" first: the signal neither cuts the start short nor gets
  // lost, but is acted on afterwards. Comparing the iterators compares positions in the one
  // vector.
  EXPECT_TRUE(start != marks.end() && stop != marks.end() && start < stop)
      << ::testing::PrintToString(marks);
}

TEST_F(ServiceLifecycleTest, InTheForegroundAFailedStopKeepsTheServiceRunning) {
  SetParameter("FailStop", 1);
  int pid = SpawnProgram(HALVEX_TEST_SERVICE_PATH, {"-foreground"}, dir_.File("out.txt"));
  ASSERT_TRUE(Eventually(
      [&] { return manager_.QueryStatus(kTestServiceName).state == ServiceState::kRunning; }));
  kill(pid, SIGTERM);
  // The event shows that the stop was tried and failed. Checking for the process any sooner could
  // find it alive just because the signal had not been handled yet.
  ASSERT_TRUE(Eventually([&] { return !Events().empty(); }));
  EXPECT_EQ(WaitProgram(pid, 200), -1);  // still there
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, ServiceState::kRunning);
  SetParameter("FailStop", 0);
  // The same signal ends the program once the handler no longer fails, so the failed stop did not
  // use up the handling of signals.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid, 10000), 0);
  // The foreground echoes the framework's events to the terminal.
  EXPECT_NE(ReadFileBytes(dir_.File("out.txt")).find("Service failed on stop: test stop failure"),
            std::string::npos);
}

}  // namespace
}  // namespace halvex::testing
