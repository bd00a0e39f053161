// halvex-sc: the texts and exit codes an administrator sees.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

class ScTest : public ServiceTest {};

TEST_F(ScTest, AnUnknownServiceIsReportedAsSCExeReportsIt) {
  for (const char* command : {"query", "start", "stop", "qc"}) {
    SCOPED_TRACE(command);
    ProgramResult result = RunSc({command, "NoSuchService"});
    EXPECT_EQ(result.exit_code, 1);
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
    EXPECT_EQ(result.exit_code, step.exit_code) << result.output;
    EXPECT_NE(result.output.find(step.expected), std::string::npos) << result.output;
  }
}

// The start waits for the outcome; a service that stops instead of running shows its exit code
// and, last, the reason it wrote to the event log.
TEST_F(ScTest, AStartThatFailsInTheServiceShowsItsExitCodeAndReason) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  const std::tuple<int, const char*, const char*> cases[] = {
      {1, "WIN32_EXIT_CODE    : 1064  (0x428)", "Service failed on start: test start failure"},
      {3, "WIN32_EXIT_CODE    : 1066  (0x42a)", "Service failed on start: test start refused"},
  };
  for (const auto& [fail, code, reason] : cases) {
    SetParameter("FailStart", fail);
    ProgramResult result = RunSc({"start", kTestServiceName});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("STATE              : 1  STOPPED"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(code), std::string::npos) << result.output;
    const std::string last = std::string("\n") + reason + "\n";
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
  }
}

TEST_F(ScTest, AWrongCommandLineShowsTheUsage) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"query"}, {"frobnicate", "X"}, {"query", "X", "Y"}}) {
    ProgramResult result = RunSc(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("Usage: halvex-sc"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace halvex::testing
