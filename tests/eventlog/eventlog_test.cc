#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog_file.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

using halvex::testing::TempDir;

// Points the event log at a file of the test's own folder for the test's length.
class EventLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HALVEX_EVENTLOG_FILE", file_.c_str(), 1); }
  void TearDown() override { unsetenv("HALVEX_EVENTLOG_FILE"); }

  TempDir dir_;
  std::string file_ = dir_.File("events.log");
};

TEST_F(EventLogFileTest, EventsComeBackAsWritten) {
  struct Case {
    EventType type;
    uint16_t category;
    uint32_t id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {EventType::kInformation, 0, 1, "Utility \"Halvex Mervo Out\" Init..."},
      {EventType::kError, 0, 2, "ERROR Init on \"Halvex Mervo Out\" (no key)"},
      {EventType::kWarning, 7, 4000000000u, "line one\r\nline two\nthree"},
      {EventType::kInformation, 0, 3, "tab\there, backslash \\t not a tab, end \\"},
      {EventType::kInformation, 0, 4, "15:46:48.123> Ошибка записи"},
      {EventType::kInformation, 0, 5, ""},
  };
  EventLog log("Halvex_Export_Out");
  for (const auto& c : cases) EXPECT_TRUE(log.Write(c.type, c.category, c.id, c.text));

  auto events = ReadEventLogFile(file_);
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(events[i].source, "Halvex_Export_Out");
    EXPECT_EQ(events[i].type, cases[i].type);
    EXPECT_EQ(events[i].category, cases[i].category);
    EXPECT_EQ(events[i].event_id, cases[i].id);
    EXPECT_EQ(events[i].text, cases[i].text);
    EXPECT_EQ(events[i].pid, getpid());
    EXPECT_EQ(events[i].time.size(), 23u) << events[i].time;
  }
  // One event is one line, whatever its text holds.
  std::string bytes = halvex::testing::ReadFileBytes(file_);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(cases.size()));
}

TEST_F(EventLogFileTest, SourceWithBlanksAndTabsIsKept) {
  EventLog("Halvex Web In Srvc").Write(EventType::kInformation, 0, 1, "a");
  EventLog("odd\tsource").Write(EventType::kError, 0, 1, "b");
  auto events = ReadEventLogFile(file_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, "Halvex Web In Srvc");
  EXPECT_EQ(events[1].source, "odd\tsource");
}

// Several processes append at once; every event arrives whole, none is lost or mixed.
TEST_F(EventLogFileTest, ConcurrentProcessesAppendWholeLines) {
  constexpr int kProcesses = 6;
  constexpr int kEvents = 200;
  const std::string long_text(3000, 'x');  // longer than one pipe-sized write
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      EventLog log("writer" + std::to_string(p));
      bool ok = true;
      for (int i = 0; i < kEvents; ++i) {
        ok &= log.Write(EventType::kInformation, 0, static_cast<uint32_t>(i),
                        std::to_string(i) + long_text);
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto events = ReadEventLogFile(file_);
  std::map<std::string, uint32_t> next_id;
  for (const auto& e : events) {
    EXPECT_EQ(e.text, std::to_string(e.event_id) + long_text);
    EXPECT_EQ(e.event_id, next_id[e.source]++) << "events of one process stay in order";
  }
  EXPECT_EQ(next_id.size(), static_cast<size_t>(kProcesses));
  for (const auto& [source, count] : next_id) EXPECT_EQ(count, kEvents) << source;
}

TEST_F(EventLogFileTest, UnwritableFileIsReportedNotRaised) {
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("no/such/folder/events.log").c_str(), 1);
  EXPECT_FALSE(EventLog("x").Write(EventType::kError, 0, 1, "lost"));
}

TEST(EventLogFileForm, MalformedLinesAreRefused) {
  const std::vector<std::string> bad = {
      "",
      "2012-06-14 15:46:48.123\t1\tsrc\tinformation\t0\t1",        // six fields
      "2012-06-14 15:46:48.123\tx\tsrc\tinformation\t0\t1\ttext",  // pid
      "2012-06-14 15:46:48.123\t1\tsrc\tnotice\t0\t1\ttext",       // type
      "2012-06-14 15:46:48.123\t1\tsrc\terror\t70000\t1\ttext",    // category range
      "2012-06-14 15:46:48.123\t1\tsrc\terror\t0\t-1\ttext",       // id sign
      "2012-06-14 15:46:48.123\t1\tsrc\terror\t0\t1\ttext\tmore",  // tab in text
      "2012-06-14 15:46:48.123\t1\tsrc\terror\t0\t1\tbad \\q",     // unknown escape
      "2012-06-14 15:46:48.123\t1\tsrc\terror\t0\t1\tends \\",     // cut escape
  };
  for (const auto& line : bad) EXPECT_FALSE(ParseEventLine(line).has_value()) << line;
}

TEST(EventLogFileForm, ReaderNamesTheBadLine) {
  TempDir dir;
  EventRecord ok{"2012-06-14 15:46:48.123", 1, "src", EventType::kError, 0, 1, "text"};
  halvex::testing::WriteFileBytes(dir.File("e.log"), FormatEventLine(ok) + "\ngarbage\n");
  try {
    ReadEventLogFile(dir.File("e.log"));
    FAIL() << "a bad line was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadEventLogFile(dir.File("missing.log")).empty());
}

}  // namespace
}  // namespace halvex::platform
