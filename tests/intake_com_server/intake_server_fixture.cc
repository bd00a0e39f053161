/*
 * Gives a test its own registry store, event log, log folder and data folder through environment
 * variables, which the forked server programs inherit. The constructor sets them before it writes
 * the journal folder to the registry, and StartBus adds the service folder of the bus before it
 * registers the program. Settings go in through the registry; results come back from the journal
 * file of the day, read afresh at each call.
 */
#include "tests/intake_com_server/intake_server_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/base/date_time.h"

namespace halvex::testing {

IntakeServerTest::IntakeServerTest() : journal_folder_(dir_.File("logs")) {
  setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.log").c_str(), 1);
  setenv("HALVEX_LOG_DIR", dir_.File("default-logs").c_str(), 1);
  setenv("HALVEX_DATA_DIR", dir_.File("data").c_str(), 1);
  SetString(kFolderIn, journal_folder_);
}

void IntakeServerTest::StartBus() {
  bus_ = std::make_unique<DbusDaemon>();
  setenv("HALVEX_DBUS_SERVICE_DIR", bus_->service_dir().c_str(), 1);
  ASSERT_EQ(RunProgram({"/regserver"}), 0);
}

int IntakeServerTest::RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = HALVEX_EXPORT_IN_PROGRAM;
  argv.push_back(program.data());
  // execv takes pointers to writable characters, so the arguments are copied; the copies must stay
  // alive and unmoved until the call.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 127 comes from a child whose execv failed, -1 from one that did not exit normally, such as one
  // ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void IntakeServerTest::SetInteger(const std::string& name, int32_t value) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteInteger(name, value);
}

void IntakeServerTest::SetString(const std::string& name, const std::string& value) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteString(name, value);
}

std::string IntakeServerTest::JournalText() const {
  const std::string path =
      journal_folder_ + "/Halvex Mervo In_" + DateTime::Now().FormatDdMmYyyy('.') + ".log";
  try {
    return Cp1251ToUtf8(ReadFileBytes(path));
  } catch (const std::runtime_error&) {
    return "";
  }
}

int IntakeServerTest::JournalCount(const std::string& line) const {
  std::istringstream in(JournalText());
  std::string text;
  int count = 0;
  // The time and the space after it take 15 characters, so the text starts at index 15. getline
  // drops the LF but leaves the CR, which the comparison therefore adds.
  while (std::getline(in, text)) {
    // "[hh:mm:ss.zzz] " + line + CR
    if (text.size() > 15 && text.compare(15, std::string::npos, line + "\r") == 0) ++count;
  }
  return count;
}

bool IntakeServerTest::WaitForJournalCount(const std::string& line, int count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count must match exactly: a journal that already holds more lines than asked for keeps the
  // loop running until the deadline and gives false.
  while (JournalCount(line) != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace halvex::testing
