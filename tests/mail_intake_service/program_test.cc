// The program HalvexMervoInSrvc as an administrator meets it: installed and started through
// halvex-sc, which shows why a start failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/settings.h"
#include "mail_intake_service/halvex_mervo_in_service.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

// Each test gets a registry, run folder, event log, logs and data of its own in a temporary
// folder, so that a real install and a real start work on these.
class MailIntakeProgramTest : public ::testing::Test {
 protected:
  // The variables are set before the test body runs, so they are in place for the registry the
  // test opens itself and for the programs it starts.
  MailIntakeProgramTest() {
    setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
    setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
    setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
    setenv("HALVEX_LOG_DIR", dir_.File("logs").c_str(), 1);
    setenv("HALVEX_DATA_DIR", dir_.File("data").c_str(), 1);
    UseServiceEnvironmentFile(dir_.File("environment"));
  }
  ProgramResult Program(const std::vector<std::string>& args) {
    return RunProgram(HALVEX_MAIL_INTAKE_PROGRAM, args);
  }
  ProgramResult Sc(const std::string& command) {
    return RunProgram(HALVEX_SC_PROGRAM, {command, kMailIntakeServiceName});
  }

  // Initialised before the constructor's body, which already takes its paths from it.
  TempDir dir_;
};

// A journal folder that cannot be made fails the start; the journal cannot say why, so the
// event log and halvex-sc do.
TEST_F(MailIntakeProgramTest, AFailedStartShowsItsReasonInTheEventLogAndHalvexSc) {
  ASSERT_EQ(Program({"/INSTALL", "/SILENT"}).exit_code, 0);
  // A plain file stands where the journal's path needs a folder, so making blocker/logs fails with
  // "Not a directory" even for root, whom missing permissions would not stop.
  WriteFileBytes(dir_.File("blocker"), "a file");
  {
    // The registry object is gone at the end of this block, before halvex-sc starts the program
    // that reads the value.
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString(kFolderMervoInSrvc, dir_.File("blocker/logs"));
  }
  const ProgramResult start = Sc("start");
  EXPECT_EQ(start.exit_code, 1) << start.output;
  EXPECT_NE(start.output.find("STATE              : 1  STOPPED"), std::string::npos)
      << start.output;
  // 1066 is the Windows code for a service that failed with an error of its own.
  EXPECT_NE(start.output.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << start.output;
  // Each layer puts its words in front: the failed start, the daemon's init, the journal's
  // creation, then the folder and the system's error text.
  const std::string reason =
      "Service failed on start: Error. Init Halvex Request Data Daemon. Error. Creating journal "
      "file \"Halvex Mervo In Srvc\": Cannot create folder \"" +
      dir_.File("blocker/logs") + "\". Not a directory";
  // The line feeds ask for the reason as a whole line; the event log is only searched for the
  // text.
  EXPECT_NE(start.output.find("\n" + reason + "\n"), std::string::npos) << start.output;
  EXPECT_NE(ReadFileBytes(dir_.File("events.txt")).find(reason), std::string::npos)
      << ReadFileBytes(dir_.File("events.txt"));
  EXPECT_EQ(Program({"/UNINSTALL", "/SILENT"}).exit_code, 0);
}

}  // namespace
}  // namespace halvex::testing
