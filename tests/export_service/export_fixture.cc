/*
 * Runs the export service inside the test process, with folders, registry and event log of its own
 * and the shared PostgreSQL cluster. The constructor prepares these and starts a thread that runs
 * io_, which plays the service's main thread; OnMain hands it work and waits for the end. A test
 * writes the settings first, then calls MakeService, then starts runs with TimerRun or RetryRun.
 * Results are read back from the journal, the event log, the folders and the zip packages, the
 * last through python3 and unzip.
 */
#include "tests/export_service/export_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/service_environment_file.h"

namespace halvex::testing {

namespace fs = std::filesystem;

// Returns standard output only; standard error is not captured unless the command redirects it. A
// failing command does not throw: its exit code goes to status, or -1 when it did not exit
// normally. status may be null.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  // The output is read to its end first, since closing the pipe earlier could stop a command that
  // is still writing.
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

// The environment is set before main_thread_ starts, because setenv must not run while another
// thread reads the environment.
ExportTest::ExportTest() {
  // These three paths end in a slash and are created here; journal_folder_ has no slash and is not
  // created here.
  program_folder_ = dir_.path() + "/program/";
  work_ = dir_.path() + "/work/";
  sharing_ = dir_.path() + "/sharing/";
  journal_folder_ = dir_.path() + "/journal";
  fs::create_directories(program_folder_);
  fs::create_directories(work_);
  fs::create_directories(sharing_);
  // The program's path: this test program itself, which carries the version section.
  program_path_ = program_folder_ + "HalvexExport_Out";
  // The link is resolved first: a link to /proc/self/exe itself would lead each process that opens
  // it to its own program.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), program_path_);
  ::setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
  ::setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  ::setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
  ::setenv("HALVEX_LOG_DIR", dir_.File("logs").c_str(), 1);
  ::setenv("HALVEX_DATA_DIR", dir_.File("data").c_str(), 1);
  cluster_ = &PostgresCluster::Shared();
  cluster_->LoadPackage("VASTRON5");
  UseServiceEnvironmentFile(dir_.File("environment"));
  journal_ = std::make_unique<Journal>(kExportServiceJournal);
  // Keeps io_.run() from returning while nothing is queued. Without it the thread could end before
  // the first OnMain, which would then wait forever.
  guard_ =
      std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor());
  main_thread_ = std::thread([this] { io_.run(); });
}

// The order matters: the service is destroyed on the io_ thread while that still runs, then the
// loop is stopped and the thread joined before the members go. After io_.stop() an OnMain call
// would never return.
ExportTest::~ExportTest() {
  if (service_) OnMain([this] { service_.reset(); });
  guard_.reset();
  io_.stop();
  main_thread_.join();
}

// An empty key means SettingsKey. A failed ASSERT leaves only this helper, not the test that
// called it.
void ExportTest::SetInt(const std::string& name, int value, const std::string& key) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(key.empty() ? SettingsKey : key, true));
  registry.WriteInteger(name, value);
}

void ExportTest::SetText(const std::string& name, const std::string& value,
                         const std::string& key) {
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(key.empty() ? SettingsKey : key, true));
  registry.WriteString(name, value);
}

void ExportTest::WriteRunSettings() {
  SetText(kServerName, cluster_->service_name());
  SetText(kShema, "VASTRON5");
  SetText(kDBUserName, cluster_->user());
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    // The password goes through WriteAccountValue, unlike the other settings, which are written as
    // plain strings or integers.
    WriteAccountValue(registry, kDBPassword, cluster_->password());
  }
  SetText(kFolderExport, work_);
  SetText(kFolderSharing, sharing_);
  SetText(kFolderOut, journal_folder_);
  SetInt(kSourceData, 0);
  SetInt(kTypeChange, 0);
  SetInt(kMervoExtendedLogs, 1);
}

// Runs on the caller's thread, not through OnMain. A second call constructs the new service before
// the previous one is destroyed, and references to the previous one then dangle. With
// read_settings false the service is created but ReadSettings is left to the test.
TsrvHalvexExport_Out& ExportTest::MakeService(bool read_settings) {
  service_ = std::make_unique<TsrvHalvexExport_Out>(*journal_, io_, program_path_);
  service_->ServiceCreate();
  if (read_settings) service_->ReadSettings();
  return *service_;
}

// The lambda may capture by reference because the caller waits until the promise is set. An
// exception from work is thrown again in the caller. Calling this from the io_ thread would
// deadlock, as the posted work could never start.
void ExportTest::OnMain(const std::function<void()>& work) {
  std::promise<void> done;
  boost::asio::post(io_, [&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

// Calls the timer's handler directly, so no test waits for the schedule. MakeService must have run
// before.
void ExportTest::TimerRun() {
  OnMain([this] { service_->ScheduleTimerFired(); });
}

void ExportTest::RetryRun() {
  OnMain([this] { service_->RetryTimerFired(); });
}

// Read on the io_ thread, so the value cannot be taken in the middle of a handler.
int ExportTest::RetryCount() {
  int count = 0;
  OnMain([&] { count = service_->retry_count(); });
  return count;
}

bool ExportTest::RetryPending() {
  bool pending = false;
  OnMain([&] { pending = service_->RetryPending(); });
  return pending;
}

// Reads only the file that the journal names for the present time, and gives the texts without
// their time stamps, in UTF-8. No file gives no lines.
std::vector<std::string> ExportTest::JournalLines() const {
  std::vector<std::string> lines;
  std::string path = journal_->JournalFileName(journal_folder_, DateTime::Now());
  if (!fs::exists(path)) return lines;
  const std::string text = Cp1251ToUtf8(ReadFileBytes(path));
  size_t pos = 0;
  // Lines begin with "[hh:mm:ss.zzz] "; a text may hold CR LF of its own, which stays in it.
  std::vector<size_t> starts;
  while ((pos = text.find('[', pos)) != std::string::npos) {
    // In "[15:46:48.123] text" the first colon is at offset 3, the closing bracket at 13 and the
    // text at 15. A bracket inside a text fails these checks or does not follow a CR LF, so it
    // starts no new line.
    if ((pos == 0 || (pos >= 2 && text.compare(pos - 2, 2, "\r\n") == 0)) &&
        pos + 15 <= text.size() && text[pos + 13] == ']' && text[pos + 3] == ':') {
      starts.push_back(pos);
    }
    ++pos;
  }
  // Each entry reaches to the next start, and only its final CR LF is cut off.
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::string line = text.substr(starts[i] + 15, end - starts[i] - 15);
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
      line.resize(line.size() - 2);
    lines.push_back(line);
  }
  return lines;
}

std::string ExportTest::EventLogText() const {
  const std::string path = dir_.File("events.txt");
  return fs::exists(path) ? ReadFileBytes(path) : std::string();
}

// Subfolders are neither listed nor entered. The names are sorted because directory_iterator gives
// no fixed order.
std::vector<std::string> ExportTest::FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Polls every 50 ms on the caller's thread, leaving the io_ thread free to work. The last check
// after the deadline means that even zero seconds tests the predicate once.
bool ExportTest::Eventually(const std::function<bool()>& predicate, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return predicate();
}

std::string ExportTest::ArchivePasswordText() { return ArchivePassword(kExportMarker); }

// Needs no password, since zip encryption of this kind leaves the member names readable. The path
// stands in single quotes, so it must hold none itself.
std::vector<std::string> ExportTest::PackageMembers(const std::string& package) {
  int status = 0;
  const std::string out = RunCommand(
      "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "[print(i.filename) for i in z.infolist()]' '" +
          package + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> names;
  size_t pos = 0, nl;
  while ((nl = out.find('\n', pos)) != std::string::npos) {
    names.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return names;
}

// The password travels as hex digits, which the shell leaves alone, and python turns them back
// into bytes. Writing to stdout.buffer keeps the member's bytes unchanged.
std::string ExportTest::PackageMember(const std::string& package, const std::string& member) {
  int status = 0;
  const std::string out = RunCommand(
      "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.buffer.write(z.read(sys.argv[2], pwd=bytes.fromhex(sys.argv[3])))' '" +
          package + "' '" + member + "' " + HexEncode(ArchivePasswordText()),
      &status);
  EXPECT_EQ(status, 0) << "cannot read " << member;
  return out;
}

// unzip -t unpacks each member in memory and checks its CRC. Any nonzero exit gives false, a mere
// warning included.
bool ExportTest::UnzipTestsFine(const std::string& package) {
  // The password holds a quote and control characters: the shell gets it from its hex form.
  int status = 0;
  RunCommand("unzip -qq -t -P \"$(python3 -c 'import sys; sys.stdout.write(bytes.fromhex(\"" +
                 HexEncode(ArchivePasswordText()) + "\").decode(\"latin-1\"))')\" '" + package +
                 "' >/dev/null 2>&1",
             &status);
  return status == 0;
}

void ExportTest::LoadSample(int clients) {
  // Outlives the single test, as the cluster does, and holds at most the last count loaded: 10,
  // 10, 20, 10 loads three times. A skipped load does not undo what earlier tests changed in the
  // data.
  static std::set<int> loaded;
  if (loaded.count(clients) != 0) return;
  PostgresCluster::Shared().LoadSampleData("VASTRON5", clients, kSampleSeed);
  loaded.clear();
  loaded.insert(clients);
}

}  // namespace halvex::testing
