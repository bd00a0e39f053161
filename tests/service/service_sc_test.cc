// halvex-sc: the texts and exit codes an administrator sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

// Runs halvex-sc with different arguments and compares its exit code and printed text with fixed
// expectations. The services behind the commands are the test program, registered under its
// default name or, through InstallAs, under others, and registry parameters written before a start
// choose how its handlers behave. Within a test the order of commands matters, because each one
// leaves the services in the state that the next expects. The manager is used directly only to
// check a state or to stop what a test left running.
class ScTest : public ServiceTest {};

TEST_F(ScTest, AnUnknownServiceIsReportedAsSCExeReportsIt) {
  for (const char* command : {"query", "start", "stop", "qc"}) {
    SCOPED_TRACE(command);
    ProgramResult result = RunSc({command, "NoSuchService"});
    EXPECT_EQ(result.exit_code, 1);
    // The whole output is compared here, not a piece of it, so an extra line from any of the four
    // commands fails the test.
    EXPECT_EQ(result.output,
              "[SC] OpenService FAILED 1060:\n\n"
              "The specified service does not exist as an installed service.\n\n");
  }
}

TEST_F(ScTest, ASessionOfCommands) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  struct Step {
    const char* command;
    int exit_code;
    const char* expected;  // a piece of the output
  };
  // The rows share one service and run in order. Pause gets 1062 because nothing has started yet,
  // the second start gets 1056 because the first left the service running, and the second stop
  // gets 1062 because the first ended it. Likewise 1077 is expected only ahead of the first start,
  // so moving a row changes what later rows see.
  const Step steps[] = {
      {"query", 0, "        STATE              : 1  STOPPED\n"},
      {"query", 0, "        WIN32_EXIT_CODE    : 1077  (0x435)\n"},
      {"pause", 1, "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n"},
      {"start", 0, "        STATE              : 4  RUNNING\n"},
      {"query", 0, "(STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)"},
      {"start", 1,
       "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n"},
      {"pause", 0, "        STATE              : 7  PAUSED\n"},
      {"continue", 0, "        STATE              : 4  RUNNING\n"},
      {"interrogate", 0, "SERVICE_NAME: HalvexTestService\n"},
      {"stop", 0, "        STATE              : 1  STOPPED\n"},
      {"stop", 1, "[SC] ControlService FAILED 1062:"},
      {"qc", 0, "        START_TYPE         : 2   AUTO_START\n"},
      {"qc", 0, "        DISPLAY_NAME       : Halvex Test Service\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ProgramResult result = RunSc({step.command, kTestServiceName});
    // The trace names only the command, and several commands occur in more than one row; the
    // printed output tells which row failed.
    EXPECT_EQ(result.exit_code, step.exit_code) << result.output;
    EXPECT_NE(result.output.find(step.expected), std::string::npos) << result.output;
  }
}

// The start waits for the outcome; a service that stops instead of running shows its exit code
// and, last, the reason it wrote to the event log.
TEST_F(ScTest, AStartThatFailsInTheServiceShowsItsExitCodeAndReason) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  // FailStart 1 makes the start handler throw, which ends as 1064 with the exception's text. With
  // 3 the handler reports a reason and clears its flag, which ends as 1066 with that reason.
  const std::tuple<int, const char*, const char*> cases[] = {
      {1, "WIN32_EXIT_CODE    : 1064  (0x428)", "Service failed on start: test start failure"},
      {3, "WIN32_EXIT_CODE    : 1066  (0x42a)", "Service failed on start: test start refused"},
  };
  for (const auto& [fail, code, reason] : cases) {
    // The start handler reads the parameter anew, so no new install is needed between the cases.
    // The failed start leaves the service stopped, ready for the next one.
    SetParameter("FailStart", fail);
    ProgramResult result = RunSc({"start", kTestServiceName});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("STATE              : 1  STOPPED"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(code), std::string::npos) << result.output;
    // The newline in front demands that the reason stands on a line of its own.
    const std::string last = std::string("\n") + reason + "\n";
    // For output shorter than the reason, the unsigned subtraction below would wrap to a huge
    // position and substr would throw, so the test ends here with a plain failure instead.
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
  }
}

TEST_F(ScTest, AWrongCommandLineShowsTheUsage) {
  // In turn: no command, a missing name, an unknown command, one name too many, and a name given
  // to boot, which takes none.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"start"},
                                        {"frobnicate", "X"},
                                        {"query", "X", "Y"},
                                        {"boot", "X"}}) {
    ProgramResult result = RunSc(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("Usage: halvex-sc"), std::string::npos) << result.output;
  }
}

// Asked for, the help goes to standard output and is no failure.
TEST_F(ScTest, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h", "/?", "help"}) {
    SCOPED_TRACE(help);
    // The shell drops standard error and keeps standard output in a file, so help written to the
    // wrong stream would leave the pieces below unfound.
    const std::string command = std::string("'") + HALVEX_SC_PATH + "' " + help +
                                " 2>/dev/null >'" + dir_.File("out") + "'";
    const int status = std::system(command.c_str());
    // system returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string out = ReadFileBytes(dir_.File("out"));
    for (const char* piece : {"Usage: halvex-sc", "query [NAME]", "boot", "HALVEX_ENVIRONMENT"}) {
      EXPECT_NE(out.find(piece), std::string::npos) << out;
    }
  }
}

// Registers the test service under another name; `start_type` as the registry keeps it.
void InstallAs(const std::string& name, int start_type) {
  // The test program takes its name from this variable when it installs itself. It is removed
  // before the first assertion, since a failed ASSERT returns at once and would leave the name set
  // for later programs.
  setenv("HALVEX_TEST_SERVICE_NAME", name.c_str(), 1);
  ProgramResult result = RunProgram(HALVEX_TEST_SERVICE_PATH, {"-install", "-silent"});
  unsetenv("HALVEX_TEST_SERVICE_NAME");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  platform::Registry registry;
  // A failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(name), false));
  // Written after the install so that the caller's type is the one that stays: 2 is automatic, 3
  // on demand, 4 disabled.
  registry.WriteInteger("Start", start_type);
}

// Each service reads the Parameters key below its own service key, so one can be made to fail
// without touching the others. The value must be an integer, because the test program falls back
// to its default for another type.
void SetParameterOf(const std::string& name, const std::string& value_name, int value) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(name) + "\\Parameters", true));
  registry.WriteInteger(value_name, value);
}

// Without a name, query shows every registered service, stopped or running.
TEST_F(ScTest, QueryWithoutANameListsEveryRegisteredService) {
  // With nothing registered yet, the listing is still a success.
  EXPECT_EQ(RunSc({"query"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexFirst", 3));
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexSecond", 2));
  ASSERT_EQ(RunSc({"start", "HalvexSecond"}).exit_code, 0);
  ProgramResult result = RunSc({"query"});
  EXPECT_EQ(result.exit_code, 0);
  const size_t first = result.output.find("SERVICE_NAME: HalvexFirst\n");
  const size_t second = result.output.find("SERVICE_NAME: HalvexSecond\n");
  ASSERT_NE(first, std::string::npos) << result.output;
  ASSERT_NE(second, std::string::npos) << result.output;
  // The order of the listing is left open. The text is cut at the later name, so each part holds
  // one service's block: with first at 0 and second at 300, of_first is characters 0 to 299 and
  // of_second the rest. Without the cut, STOPPED or RUNNING could be found in the other service's
  // block.
  const size_t split = std::max(first, second);
  const std::string of_first =
      first < second ? result.output.substr(first, split - first) : result.output.substr(first);
  const std::string of_second =
      second < first ? result.output.substr(second, split - second) : result.output.substr(second);
  EXPECT_NE(of_first.find("1  STOPPED"), std::string::npos) << result.output;
  EXPECT_NE(of_second.find("4  RUNNING"), std::string::npos) << result.output;
  manager_.Stop("HalvexSecond", kWait);
}

// boot starts the services whose start type is automatic, says how each start ended, and
// leaves the others alone; a second boot finds them running.
TEST_F(ScTest, BootStartsTheAutomaticServicesAndReportsEachOutcome) {
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexAutoGood", 2));
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexAutoRefused", 2));
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexOnDemand", 3));
  ASSERT_NO_FATAL_FAILURE(InstallAs("HalvexDisabled", 4));
  SetParameterOf("HalvexAutoRefused", "FailStart", 3);
  ProgramResult result = RunSc({"boot"});
  // One refused start is enough for exit code 1, although the other automatic service came up.
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("[SC] HalvexAutoGood: started, RUNNING\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[SC] HalvexAutoRefused: did not start, STOPPED 1066\n"
                               "        Service failed on start: test start refused\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("HalvexOnDemand"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("HalvexDisabled"), std::string::npos) << result.output;
  EXPECT_EQ(manager_.QueryStatus("HalvexAutoGood").state, platform::ServiceState::kRunning);
  EXPECT_EQ(manager_.QueryStatus("HalvexOnDemand").state, platform::ServiceState::kStopped);
  // 1077 tells a service that was never started from one that boot started and that then stopped.
  EXPECT_EQ(manager_.QueryStatus("HalvexOnDemand").win32_exit_code, 1077u);

  // Once the cause is gone, the second boot starts the refused service, and finding the other one
  // already running does not count as a failure, so the exit code is 0.
  SetParameterOf("HalvexAutoRefused", "FailStart", 0);
  result = RunSc({"boot"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("[SC] HalvexAutoGood: already RUNNING\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[SC] HalvexAutoRefused: started, RUNNING\n"), std::string::npos)
      << result.output;
  for (const char* name : {"HalvexAutoGood", "HalvexAutoRefused"}) manager_.Stop(name, kWait);
}

// Without a registered service, query and boot say so (an administrator who typed a name of
// the program for a service's name sees that none is registered, not an empty list).
TEST_F(ScTest, WithoutServicesQueryAndBootSaySo) {
  const struct Case {
    const char* command;
    const char* output;
  } cases[] = {{"query", "[SC] No service is registered.\n"},
               {"boot", "[SC] No service is registered to start automatically.\n"}};
  for (const Case& c : cases) {
    ProgramResult result = RunSc({c.command});
    EXPECT_EQ(result.exit_code, 0) << c.command;
    // Compared as a whole, so a heading or an empty list beside the message would fail.
    EXPECT_EQ(result.output, c.output) << c.command;
  }
}

}  // namespace
}  // namespace halvex::testing
