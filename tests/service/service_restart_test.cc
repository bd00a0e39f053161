// A started service is watched by its supervisor: an end that nobody asked for (a crash, a
// kill) is followed by a new start after a short delay, with an event; a service that keeps
// ending is given up, and says why; a stop, however it comes, is never undone.
#include <signal.h>

#include <algorithm>

#include "platform/service/service_error.h"
#include "platform/service/service_paths.h"
#include "platform/service/service_supervisor.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

using platform::ServiceState;
using platform::ServiceStatus;

// A restart follows the delay; the deadlines leave room for a slow machine.
constexpr int kRestartSeconds = 15;

class ServiceRestartTest : public ServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallTestService()); }

  platform::ServiceRunFiles Files() const {
    return platform::RunFilesFor(run_dir_, kTestServiceName);
  }
  int SupervisorPid() const { return platform::LockHolderPid(Files().supervisor); }

  std::vector<platform::EventRecord> SupervisorEvents(uint32_t id) const {
    std::vector<platform::EventRecord> events;
    for (const platform::EventRecord& event : Events()) {
      if (event.source == platform::kSupervisorEventSource && event.event_id == id) {
        events.push_back(event);
      }
    }
    return events;
  }
};

TEST_F(ServiceRestartTest, AKilledServiceRunsAgainUnderANewProcessWithAnEvent) {
  const ServiceStatus first = manager_.Start(kTestServiceName, kWait);
  ASSERT_EQ(first.state, ServiceState::kRunning);
  ASSERT_GT(first.pid, 0);
  kill(first.pid, SIGKILL);

  ServiceStatus again;
  ASSERT_TRUE(Eventually(
      [&] {
        again = manager_.QueryStatus(kTestServiceName);
        return again.state == ServiceState::kRunning && again.pid != first.pid;
      },
      kRestartSeconds));
  EXPECT_GT(again.pid, 0);
  const std::vector<platform::EventRecord> restarted =
      SupervisorEvents(platform::kEventServiceRestarted);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].text,
            "The service HalvexTestService terminated unexpectedly (killed by signal 9 "
            "(SIGKILL)). It has done this 1 time(s) within 10 minutes. It was started again "
            "after 3 seconds (process " +
                std::to_string(again.pid) + ").");
  // The new run is a run like the first: it takes controls and stops.
  EXPECT_EQ(manager_.Stop(kTestServiceName, kWait).state, ServiceState::kStopped);
  EXPECT_TRUE(Eventually([&] { return SupervisorPid() == 0; }));
}

TEST_F(ServiceRestartTest, AServiceThatDiesAtEveryStartIsGivenUpAndSaysWhy) {
  SetParameter("KillSelfOnStart", 1);
  const std::string reason =
      "The service HalvexTestService terminated unexpectedly (killed by signal 9 (SIGKILL)). It "
      "has done this 4 times within 10 minutes and is not started again until an administrator "
      "starts it.";
  // halvex-sc start waits while the supervisor tries, and shows the outcome with its reason.
  const ProgramResult start = RunSc({"start", kTestServiceName});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_NE(start.output.find("STATE              : 1  STOPPED"), std::string::npos)
      << start.output;
  EXPECT_NE(start.output.find("WIN32_EXIT_CODE    : 1067  (0x42b)"), std::string::npos)
      << start.output;
  ASSERT_TRUE(Eventually([&] { return SupervisorPid() == 0; }));
  const ProgramResult query = RunSc({"query", kTestServiceName});
  EXPECT_EQ(query.exit_code, 0);
  for (const ProgramResult* shown : {&start, &query}) {
    const std::string last = "\n" + reason + "\n";
    ASSERT_GE(shown->output.size(), last.size()) << shown->output;
    EXPECT_EQ(shown->output.substr(shown->output.size() - last.size()), last) << shown->output;
  }
  EXPECT_EQ(SupervisorEvents(platform::kEventServiceRestarted).size(),
            static_cast<size_t>(platform::kRestartLimit));
  const std::vector<platform::EventRecord> given_up =
      SupervisorEvents(platform::kEventServiceGivenUp);
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(given_up[0].text, reason);
  EXPECT_EQ(given_up[0].type, platform::EventType::kError);

  // An administrator's start after the cause is mended runs it again.
  SetParameter("KillSelfOnStart", 0);
  EXPECT_EQ(manager_.Start(kTestServiceName, kWait).state, ServiceState::kRunning);
}

// A program that ends before it came up as the service is a start that failed: running it
// again would fail again.
TEST_F(ServiceRestartTest, AProgramThatEndsBeforeItRunsAsTheServiceIsNotRunAgain) {
  SetRegistration("ImagePath", "/bin/true");
  const ProgramResult start = RunSc({"start", kTestServiceName});
  EXPECT_EQ(start.exit_code, 1) << start.output;
  EXPECT_NE(start.output.find("WIN32_EXIT_CODE    : 1067  (0x42b)"), std::string::npos)
      << start.output;
  EXPECT_NE(start.output.find("\nThe program of the service HalvexTestService ended before it "
                              "ran as a service (exited with code 0 without stopping as a "
                              "service); it is not started again.\n"),
            std::string::npos)
      << start.output;
  ASSERT_TRUE(Eventually([&] { return SupervisorPid() == 0; }));
  EXPECT_TRUE(SupervisorEvents(platform::kEventServiceRestarted).empty());
}

// However the stop comes (the manager, the package's or systemd's SIGTERM to the program or to
// its supervisor, a stop while a restart waits), the service stays stopped: its supervisor has
// ended, and nothing is left that would start it again.
TEST_F(ServiceRestartTest, AStopIsNeverUndone) {
  struct Case {
    const char* how;
    uint32_t exit_code;
    std::function<void(const ServiceStatus& running)> stop;
  };
  const Case cases[] = {
      {"halvex-sc stop", 0,
       [&](const ServiceStatus&) {
         EXPECT_EQ(RunSc({"stop", kTestServiceName}).exit_code, 0);
       }},
      {"SIGTERM to the program", 0,
       [&](const ServiceStatus& running) { kill(running.pid, SIGTERM); }},
      {"SIGTERM to the supervisor", 0,
       [&](const ServiceStatus&) { kill(SupervisorPid(), SIGTERM); }},
      {"halvex-sc stop while the restart waits", platform::kErrorProcessAborted,
       [&](const ServiceStatus& running) {
         kill(running.pid, SIGKILL);
         ASSERT_TRUE(Eventually([&] {
           return manager_.QueryStatus(kTestServiceName).state == ServiceState::kStartPending;
         }));
         const ProgramResult stop = RunSc({"stop", kTestServiceName});
         EXPECT_EQ(stop.exit_code, 0) << stop.output;
         EXPECT_NE(stop.output.find("STATE              : 1  STOPPED"), std::string::npos)
             << stop.output;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const ServiceStatus running = manager_.Start(kTestServiceName, kWait);
    ASSERT_EQ(running.state, ServiceState::kRunning);
    ASSERT_GT(SupervisorPid(), 0);
    c.stop(running);
    ASSERT_TRUE(Eventually([&] { return SupervisorPid() == 0; }));
    const ServiceStatus after = manager_.QueryStatus(kTestServiceName);
    EXPECT_EQ(after.state, ServiceState::kStopped);
    EXPECT_EQ(after.win32_exit_code, c.exit_code);
    EXPECT_TRUE(SupervisorEvents(platform::kEventServiceRestarted).empty());
  }
}

}  // namespace
}  // namespace halvex::testing
