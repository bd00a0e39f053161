// The environment a service runs with: the environment file over the fixed environment, never
// the environment of whoever starts it.
#include "platform/service/service_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventlog/eventlog_file.h"
#include "platform/service/service_error.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

using platform::EnvironmentFileError;
using platform::ReadEnvironmentFile;
using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(EnvironmentFileTest, ReadsAssignmentsAsSystemdDoes) {
  TempDir dir;
  struct Case {
    const char* text;
    Assignments expected;
  } cases[] = {
      {"", {}},
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n; comment\n\n  \t\nA=1", {{"A", "1"}}},
      {"  A = padded  \r\n", {{"A", "padded"}}},
      {"no assignment here\nA=1\n", {{"A", "1"}}},
      {"A='single $x \\n'\n", {{"A", "single $x \\n"}}},
      {"A=\"double \\\"q\\\" \\\\ \\$x \\n\"\n", {{"A", "double \"q\" \\ $x \\n"}}},
      {"A=\"two\nlines\"\nB=3", {{"A", "two\nlines"}, {"B", "3"}}},
      {"A=continued \\\nline\nB=x\\y", {{"A", "continued line"}, {"B", "xy"}}},
      {"A=a\"b\"\n", {{"A", "a\"b\""}}},
      {"A=\nB=", {{"A", ""}, {"B", ""}}},
      {"PGSERVICEFILE=/etc/halvex/pg_service.conf\nA=1\nA=2\n",
       {{"PGSERVICEFILE", "/etc/halvex/pg_service.conf"}, {"A", "1"}, {"A", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(dir.File("environment"), c.text);
    EXPECT_EQ(ReadEnvironmentFile(dir.File("environment")), c.expected);
  }
  EXPECT_EQ(ReadEnvironmentFile(dir.File("missing")), Assignments{});
}

TEST(EnvironmentFileTest, ALineThatIsNoAssignmentIsAnErrorWithItsLine) {
  TempDir dir;
  const std::pair<std::string, const char*> cases[] = {
      {"A=1\n1A=2\n", "line 2: \"1A\" is not a variable name"},
      {"A=1\n\nB C=2\n", "line 3: \"B C\" is not a variable name"},
      {"A='open\nB=2\n", "line 1: the quoted value does not end"},
      {"A=\"x\" y\n", "line 1: text after the quoted value"},
      {std::string("A=\0\n", 4), "holds a NUL byte"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    WriteFileBytes(dir.File("environment"), text);
    try {
      ReadEnvironmentFile(dir.File("environment"));
      ADD_FAILURE() << "no error";
    } catch (const EnvironmentFileError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + dir.File("environment") + "\""),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
}

class ServiceEnvironmentTest : public ServiceTest {
 protected:
  // The service's environment as its start handler saw it.
  std::vector<std::string> ServiceSaw() {
    std::vector<std::string> lines;
    std::string text = ReadFileBytes(dir_.File("service-environment"));
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

// Started by the manager (as the applet and the boot start it) or by halvex-sc, a service sees
// the file's variables (one the caller lacks) and not the caller's (one the file lacks).
TEST_F(ServiceEnvironmentTest, StartedServicesSeeTheFileNotTheCaller) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  SetParameter("EnvironmentFile", dir_.File("service-environment"));
  WriteFileBytes(dir_.File("environment"),
                 "# the test's world\nHALVEX_EVENTLOG_FILE=" + events_path_ +
                     "\nFROM_FILE=\"from the file\"\nHALVEX_REGISTRY=/elsewhere/registry.db\n");
  setenv("CALLER_ONLY", "1", 1);
  unsetenv("FROM_FILE");
  const std::vector<std::string> expected = {
      "HALVEX_EVENTLOG_FILE=" + events_path_,
      "HALVEX_REGISTRY=" + registry_path_,  // the store the service is registered in
      "HALVEX_RUN_DIR=" + run_dir_,
      "FROM_FILE=from the file",
      "LANG=C.UTF-8",
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
  };
  for (bool by_sc : {false, true}) {
    SCOPED_TRACE(by_sc ? "halvex-sc" : "manager");
    if (by_sc) {
      ProgramResult result = RunSc({"start", kTestServiceName});
      ASSERT_EQ(result.exit_code, 0) << result.output;
    } else {
      manager_.Start(kTestServiceName, kWait);
    }
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ServiceSaw(), sorted);
    manager_.Stop(kTestServiceName, kWait);
  }
  unsetenv("CALLER_ONLY");
}

// Where no system log listens, a service's events go where they are kept. Started by halvex-sc
// under systemd (whose JOURNAL_STREAM names the stream of standard error), the service writes
// them to the same stream, so the unit's journal keeps them; started from anywhere else its
// standard error is /dev/null, and they go to the events file of its log folder.
TEST_F(ServiceEnvironmentTest, WithoutTheSystemLogAServiceWritesItsEventsWhereTheyAreKept) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  SetParameter("FailStart", 1);  // the framework writes the failed start as an error event
  const std::string logs = dir_.File("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  WriteFileBytes(dir_.File("environment"), "HALVEX_SYSLOG_SOCKET=" + dir_.File("no-syslog-here") +
                                               "\nHALVEX_LOG_DIR=" + logs + "\n");
  const std::string out = dir_.File("journal-stream");
  const std::string events_file = logs + "/events.log";
  // Whether the failed start's event is among the lines of `text`.
  const auto has_event = [](const std::string& text) {
    bool found = false;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const auto event = platform::ParseEventLine(text.substr(start, end - start));
      found |= event && event->source == kTestServiceName &&
               event->type == platform::EventType::kError &&
               event->text == "Service failed on start: test start failure";
    }
    return found;
  };
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "JOURNAL_STREAM names standard error" : "no JOURNAL_STREAM");
    WriteFileBytes(out, "");
    unlink(events_file.c_str());
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    if (journal) {
      setenv("JOURNAL_STREAM",
             (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    const int pid = SpawnProgram(HALVEX_SC_PATH, {"start", kTestServiceName}, out);
    EXPECT_EQ(WaitProgram(pid, 20000), 1);
    unsetenv("JOURNAL_STREAM");
    const std::string text = ReadFileBytes(out);
    const std::string in_file =
        access(events_file.c_str(), F_OK) == 0 ? ReadFileBytes(events_file) : std::string();
    EXPECT_EQ(has_event(text), journal) << text;
    EXPECT_EQ(has_event(in_file), !journal) << in_file;
    EXPECT_EQ(text.find(std::string(kTestServiceName) + ": the system log cannot be reached at " +
                        dir_.File("no-syslog-here")) != std::string::npos,
              journal)
        << text;
  }
}

TEST_F(ServiceEnvironmentTest, AnEnvironmentFileThatCannotBeReadRefusesTheStart) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  WriteFileBytes(dir_.File("environment"), "A=1\nB='never closed\n");
  ProgramResult result = RunSc({"start", kTestServiceName});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "[SC] StartService FAILED 13:\n\nEnvironment file \"" +
                               dir_.File("environment") +
                               "\", line 2: the quoted value does not end\n\n");
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, platform::ServiceState::kStopped);
}

}  // namespace
}  // namespace halvex::testing
