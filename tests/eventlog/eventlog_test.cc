#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog_file.h"
#include "tests/fixtures/scoped_env.h"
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

// A system log daemon's socket in the test's folder: a Unix socket of the given type bound at
// a path, which keeps every message it receives.
class SystemLogDaemon {
 public:
  SystemLogDaemon(std::string path, int type) : path_(std::move(path)), type_(type) {
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(listen(fd_, 8), 0);
    }
  }
  ~SystemLogDaemon() {
    close(fd_);
    unlink(path_.c_str());
  }
  SystemLogDaemon(const SystemLogDaemon&) = delete;
  SystemLogDaemon& operator=(const SystemLogDaemon&) = delete;

  // The next message, or "" when none comes within a second. A stream carries one message per
  // connection, ended by a zero byte.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "";
    char buffer[65536];
    if (type_ == SOCK_DGRAM) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    const int connection = accept(fd_, nullptr, nullptr);
    std::string message;
    ssize_t n;
    while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0) message.append(buffer, n);
    close(connection);
    return message;
  }

 private:
  std::string path_;
  int type_;
  int fd_ = -1;
};

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Standard error of this process goes to a file while the object lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(std::string path) : path_(std::move(path)) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Everything written so far.
  std::string Text() const { return halvex::testing::ReadFileBytes(path_); }
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Unset("HALVEX_EVENTLOG_FILE");
    env_.Unset("JOURNAL_STREAM");
    env_.Set("HALVEX_SYSLOG_SOCKET", socket_);
    env_.Set("HALVEX_LOG_DIR", dir_.File("logs"));
    ASSERT_EQ(mkdir(dir_.File("logs").c_str(), 0755), 0);
  }

  TempDir dir_;
  std::string socket_ = dir_.File("log");
  std::string events_file_ = dir_.File("logs/events.log");
  halvex::testing::ScopedEnv env_;
};

// Events reach the system log's socket as syslog(3) sends them (facility daemon, the source as
// ident with the pid, the event's fields after it), over a datagram or a stream socket, and
// nothing is written to standard error or the events file.
TEST_F(SystemLogTest, EventsReachTheSystemLog) {
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "stream");
    SystemLogDaemon daemon(socket_, type);
    StandardErrorCapture err(dir_.File("stderr"));
    struct Case {
      EventType type;
      int priority;
      std::string text;
    } cases[] = {{EventType::kError, 27, "ERROR Init on \"Halvex Mervo Out\" (no key)"},
                 {EventType::kWarning, 28, "a warning"},
                 {EventType::kInformation, 30, "Utility \"Halvex Mervo Out\" Init..."}};
    const std::string pid = std::to_string(getpid());
    for (const Case& c : cases) {
      std::string received;
      // A stream message is read while the writer waits for nobody: the writer runs beside.
      std::thread writer(
          [&] { EXPECT_TRUE(EventLog("Halvex_Export_Out").Write(c.type, 0, 7, c.text)); });
      received = daemon.Receive();
      writer.join();
      if (type == SOCK_STREAM) {
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), '\0');
        received.pop_back();
      }
      EXPECT_TRUE(std::regex_match(
          received, std::regex("<" + std::to_string(c.priority) +
                               R"(>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d Halvex_Export_Out\[)" +
                               pid + R"(\]: .*)")))
          << received;
      const std::string fields = "Halvex_Export_Out\t" + EventTypeName(c.type) + "\t0\t7\t";
      EXPECT_EQ(received.substr(received.find("]: ") + 3), fields + c.text);
    }
    err.Restore();
    EXPECT_EQ(err.Text(), "");
    EXPECT_NE(access(events_file_.c_str(), F_OK), 0);
  }
}

// Where nobody listens, every event goes where it is still kept: to standard error when that is
// the systemd journal's stream, else to the events file of the log folder, else (that file
// cannot be written) to standard error all the same; each as a line of the event log file. The
// first event of each absence is preceded there by a note saying that the system log cannot be
// reached and where the events go; events that reach the log in between go there only.
TEST_F(SystemLogTest, WithoutTheSystemLogEventsGoWhereTheyAreKeptAndThatIsSaidOnce) {
  const std::string cause =
      "the system log cannot be reached at " + socket_ + " (No such file or directory)";
  struct Case {
    const char* name;
    bool journal_stream;  // standard error is the journal's stream
    bool log_folder;      // the log folder is there
    bool to_events_file;
    std::string note;  // the note's line on standard error, or the note event's text
  } cases[] = {
      {"under systemd", true, true, false,
       "Halvex_Export_Out: " + cause + "; events go to standard error"},
      {"a minimal system", false, true, true, cause + "; events go to " + events_file_},
      {"no log folder", false, false, false,
       "Halvex_Export_Out: " + cause + "; events go to standard error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(events_file_.c_str());
    env_.Set("HALVEX_LOG_DIR", c.log_folder ? dir_.File("logs") : dir_.File("no-such-folder"));
    StandardErrorCapture err(dir_.File("stderr"));
    if (c.journal_stream) {
      struct stat st {};
      ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
      env_.Set("JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    } else {
      env_.Unset("JOURNAL_STREAM");
    }
    const EventLog log("Halvex_Export_Out");
    std::vector<std::string> reached;
    const auto write_reachable = [&](const std::string& text) {
      SystemLogDaemon daemon(socket_, SOCK_DGRAM);
      EXPECT_TRUE(log.Write(EventType::kInformation, 0, 1, text));
      reached.push_back(daemon.Receive());
    };
    write_reachable("first, logged");
    for (const char* text : {"second", "third"}) {
      EXPECT_TRUE(log.Write(EventType::kError, 0, 2, text));
    }
    write_reachable("fourth, logged");
    EXPECT_TRUE(log.Write(EventType::kWarning, 3, 4, "fifth\nwith a line feed"));
    err.Restore();

    ASSERT_EQ(reached.size(), 2u);
    EXPECT_NE(reached[0].find("first, logged"), std::string::npos) << reached[0];
    EXPECT_NE(reached[1].find("fourth, logged"), std::string::npos) << reached[1];

    const std::string text =
        c.to_events_file ? halvex::testing::ReadFileBytes(events_file_) : err.Text();
    EXPECT_EQ(c.to_events_file ? err.Text() : std::string(), "");
    if (c.to_events_file) {
      struct stat st {};
      ASSERT_EQ(stat(events_file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u & ~CurrentUmask());
    } else {
      EXPECT_NE(access(events_file_.c_str(), F_OK), 0);
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a line without its end: " << text.substr(at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    for (const size_t note_line : {0u, 3u}) {
      if (!c.to_events_file) {
        EXPECT_EQ(lines[note_line], c.note);
        continue;
      }
      const std::optional<EventRecord> note = ParseEventLine(lines[note_line]);
      ASSERT_TRUE(note.has_value()) << lines[note_line];
      EXPECT_EQ(note->source, "Halvex_Export_Out");
      EXPECT_EQ(note->event_id, 0u);
      EXPECT_EQ(note->text, c.note);
    }
    struct Expected {
      EventType type;
      uint16_t category;
      uint32_t id;
      std::string text;
    };
    const Expected events[] = {{EventType::kError, 0, 2, "second"},
                               {EventType::kError, 0, 2, "third"},
                               {EventType::kWarning, 3, 4, "fifth\nwith a line feed"}};
    const std::vector<size_t> event_lines = {1, 2, 4};
    for (size_t i = 0; i < event_lines.size(); ++i) {
      const std::optional<EventRecord> event = ParseEventLine(lines[event_lines[i]]);
      ASSERT_TRUE(event.has_value()) << lines[event_lines[i]];
      EXPECT_EQ(event->source, "Halvex_Export_Out");
      EXPECT_EQ(event->pid, getpid());
      EXPECT_EQ(event->type, events[i].type);
      EXPECT_EQ(event->category, events[i].category);
      EXPECT_EQ(event->event_id, events[i].id);
      EXPECT_EQ(event->text, events[i].text);
    }
  }
}

// The events file that root makes in the log folder of the services' user belongs to that
// user, so that the services append to it as well; in root's own folder it stays root's. It is
// not readable by others.
TEST_F(SystemLogTest, TheEventsFileRootMakesBelongsToTheLogFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct Case {
    const char* folder;
    uid_t uid;
    gid_t gid;
  } cases[] = {{"services-logs", nobody->pw_uid, nobody->pw_gid}, {"roots-logs", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir_.File(c.folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
    ASSERT_EQ(chown(folder.c_str(), c.uid, c.gid), 0);
    env_.Set("HALVEX_LOG_DIR", folder);
    EXPECT_TRUE(EventLog("Halvex_Export_Out").Write(EventType::kInformation, 0, 1, "one event"));
    struct stat st {};
    ASSERT_EQ(stat((folder + "/events.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~CurrentUmask());
    const std::vector<EventRecord> events = ReadEventLogFile(folder + "/events.log");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().text, "one event");
  }
}

}  // namespace
}  // namespace halvex::platform
