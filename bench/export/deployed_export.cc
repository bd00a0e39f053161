/*
 * Installs the export service into a folder of its own and measures single runs of it from
 * outside, through its journal, its delivery folder and the system's process figures. The
 * constructor writes the configuration and installs the service, Export can then be called
 * repeatedly, and the destructor uninstalls it. Every command runs through Run or Output with the
 * variables of environment_ in front, so that string must be complete before the first setting is
 * written. Phases come from comparing journal times with the package's arrival, both taken as the
 * local time of day in milliseconds.
 */
#include "bench/export/deployed_export.h"

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/export/process_figures.h"
#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "common/zip_reader.h"

namespace halvex::bench {
namespace {

namespace fs = std::filesystem;

constexpr char kServiceName[] = "srvHalvexExport_Out";
// This name is both the section in pg_service.conf and the value of the server name setting; the
// two must agree for the connection to be found.
constexpr char kDatabaseService[] = "halvex";
constexpr char kPackagePrefix[] = "HalvexMervoClientList_";
constexpr char kPackageEnd[] = "_1.zip";
constexpr int kDayMs = 86400 * 1000;

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An existing file is replaced. A failed open leaves the stream in a failed state, so the one
// check after the flush covers opening as well as writing.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

bool IsPackage(const std::string& name) {
  return name.rfind(kPackagePrefix, 0) == 0 && name.size() > sizeof(kPackageEnd) &&
         name.compare(name.size() - (sizeof(kPackageEnd) - 1), std::string::npos, kPackageEnd) == 0;
}

// The local time of day of now, in milliseconds: the clock of the journal's lines.
int LocalMsOfDay() {
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  tm t{};
  localtime_r(&seconds, &t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // The milliseconds can be taken from the time since the epoch because they do not depend on the
  // time zone. 01:02:03.004 gives 3723004.
  return ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * 1000 + static_cast<int>(ms.count() % 1000);
}

// From one time of day to a later one, in seconds, across midnight when needed.
double SecondsBetween(int from_ms, int to_ms) {
  // A negative difference means that midnight lay between: from 23:59:59.500 to 00:00:01.000 it is
  // -86398500, and adding a day gives 1500 ms, so 1.5 s. Spans of a day or more cannot be told
  // apart from shorter ones.
  const int diff = to_ms - from_ms;
  return (diff < 0 ? diff + kDayMs : diff) / 1000.0;
}

struct JournalLine {
  int ms_of_day = 0;
  std::string text;
};

// The lines of every journal file in `folder` ("[hh:mm:ss.zzz] text"); continuation lines of a
// text with line breaks are left out.
std::vector<JournalLine> ReadJournal(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::vector<JournalLine> lines;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      int h = 0, m = 0, s = 0, ms = 0, used = 0;
      // %n does not count in sscanf's result, so 4 means the four numbers were read, and used
      // stays 0 when the closing bracket is missing. For "[01:02:03.004] HALVEX MERVO OUT" used is
      // 15, where the text begins. The blank before %n also skips further blanks, so the text
      // never starts with one.
      if (std::sscanf(line.c_str(), "[%d:%d:%d.%d] %n", &h, &m, &s, &ms, &used) != 4 || used == 0) {
        continue;
      }
      lines.push_back({((h * 60 + m) * 60 + s) * 1000 + ms, line.substr(used)});
    }
  }
  return lines;
}

// Watches a folder for files that arrive in it (written in place or renamed into it).
class ArrivalWatch {
 public:
  // IN_CLOEXEC keeps the descriptor out of the programs started while the watch exists.
  explicit ArrivalWatch(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
    // A renamed file is reported at the rename, one written in place only when its writer closes
    // it, so the mere creation of a file does not count as arrival.
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      throw std::runtime_error("cannot watch " + folder);
    }
  }
  ~ArrivalWatch() { close(fd_); }
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;

  // Waits for a package to arrive; the local time of day of its arrival in milliseconds, or
  // -1 when none arrived within `limit`.
  int WaitForPackage(std::chrono::seconds limit) {
    // The limit runs on the steady clock, which a change of the system time does not move; the
    // arrival itself is given in local time to be comparable with the journal.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The events are read in place from this buffer, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the remaining time
      // decides between another wait and -1.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // The time is taken once, before the events are examined, and holds for all events of this
      // read.
      const int now = LocalMsOfDay();
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && IsPackage(event->name)) return now;
        // Events vary in length: len covers the name with its padding zeros, so the next event
        // begins after the fixed part plus len.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

// The cluster is kept by reference and must outlive this object, because Export asks it for the
// server's figures.
DeployedExport::DeployedExport(const std::string& folder, const testing::PostgresCluster& cluster,
                               bool extended_logs)
    : cluster_(cluster),
      folder_(folder),
      export_program_(HALVEX_EXPORT_PROGRAM),
      sc_(HALVEX_SC_PROGRAM),
      reg_(HALVEX_REG_PROGRAM) {
  // Run discards the output of its commands, so a missing program is reported here by name rather
  // than later as a bare failure.
  for (const std::string& program : {export_program_, sc_, reg_}) {
    if (!fs::exists(program)) throw std::runtime_error("no program " + program + ": build it");
  }
  for (const char* sub : {"run", "data", "log", "work", "journal", "sharing"}) {
    fs::create_directories(folder_ + "/" + sub);
  }
  // The connection as the demonstration makes it: a service file naming the server by its
  // TCP address, the account's user name and password from the settings.
  const std::string service_file = folder_ + "/pg_service.conf";
  WriteText(service_file, std::string("[") + kDatabaseService +
                              "]\nhost=127.0.0.1\nport=" + std::to_string(cluster.port()) +
                              "\ndbname=" + cluster.database() + "\n");
  const std::string environment_file = folder_ + "/environment";
  WriteText(environment_file, "PGSERVICEFILE=" + service_file + "\nHALVEX_EVENTLOG_FILE=" +
                                  folder_ + "/eventlog.txt\nHALVEX_DATA_DIR=" + folder_ +
                                  "/data\nHALVEX_LOG_DIR=" + folder_ + "/log\n");
  // The service runs as the user who runs the benchmark (the account LocalSystem stands for),
  // as in the demonstration, not as an installation's system user.
  const passwd* self = getpwuid(geteuid());
  if (self == nullptr) throw std::runtime_error("the user running the benchmark has no name");
  // These are shell assignments put before a command and valid for that command alone; the blank
  // at the end separates them from it. The private registry and run directory keep the benchmark
  // apart from an installed service.
  environment_ = "HALVEX_REGISTRY=" + ShellQuote(folder_ + "/registry.db") +
                 " HALVEX_RUN_DIR=" + ShellQuote(folder_ + "/run") +
                 " HALVEX_ENVIRONMENT=" + ShellQuote(environment_file) +
                 " HALVEX_SERVICE_USER=" + ShellQuote(self->pw_name) + " ";

  SetSetting(kServerName, "REG_SZ", kDatabaseService);
  SetSetting(kShema, "REG_SZ", "VASTRON5");
  SetSetting(kDBUserName, "REG_SZ", cluster.user());
  SetSetting(kDBPassword, "REG_ACCOUNT", cluster.password());
  SetSetting(kSourceData, "REG_DWORD", "0");
  SetSetting(kTypeChange, "REG_DWORD", "0");
  SetSetting(kFolderExport, "REG_SZ", folder_ + "/work");
  SetSetting(kFolderOut, "REG_SZ", folder_ + "/journal");
  SetSetting(kFolderSharing, "REG_SZ", folder_ + "/sharing");
  SetSetting(kMervoExtendedLogs, "REG_DWORD", extended_logs ? "1" : "0");
  SetSetting(kInterval, "REG_DWORD", "24");
  // With the auto start on, Export has only to start the service and wait; no further command asks
  // for the run.
  SetSetting(kIsAutoStart, "REG_DWORD", "1", "Mervo_Schedule");
  SetSetting(kScheduleType, "REG_DWORD", "1", "Mervo_Schedule");
  SetSetting(kRepeatEveryTimeHMS, "REG_DWORD", "2", "Mervo_Schedule");
  SetSetting(kTimeList, "REG_SZ", "", "Mervo_Schedule");
  if (Run(ShellQuote(export_program_) + " /INSTALL /SILENT") != 0) {
    throw std::runtime_error("the export service does not install");
  }
  installed_ = true;
}

// The service is stopped before it is uninstalled. Export normally has stopped it already; this
// stop serves an Export that was left early by an exception. The results are ignored, as a
// destructor should not throw.
DeployedExport::~DeployedExport() {
  if (!installed_) return;
  Run(ShellQuote(sc_) + " stop " + kServiceName);
  Run(ShellQuote(export_program_) + " /UNINSTALL /SILENT");
}

// The result is the wait status of std::system, in which exit code 1 appears as 256 on Linux, so
// callers should only compare it with 0.
int DeployedExport::Run(const std::string& command) const {
  return std::system((environment_ + command + " >/dev/null 2>&1").c_str());
}

// Error output is mixed into the text and the exit status is dropped. When no pipe can be opened
// the result is empty, which callers see as the searched word not being found.
std::string DeployedExport::Output(const std::string& command) const {
  FILE* pipe = popen((environment_ + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

void DeployedExport::SetSetting(const std::string& name, const std::string& type,
                                const std::string& value, const std::string& subkey) {
  std::string key = "HKLM\\SOFTWARE\\Halvex\\DBServer";
  if (!subkey.empty()) key += "\\" + subkey;
  // The same value may be written again: Export does so with the schema before each run.
  if (Run(ShellQuote(reg_) + " add " + ShellQuote(key) + " /v " + ShellQuote(name) + " /t " + type +
          " /d " + ShellQuote(value) + " /f") != 0) {
    throw std::runtime_error("halvex-reg cannot write " + name);
  }
}

int DeployedExport::ServicePid() const {
  const std::string out = Output(ShellQuote(sc_) + " query " + kServiceName);
  const size_t at = out.find("PID");
  // A failed search is passed on as npos, so a missing PID or colon gives 0, which Export takes as
  // no process. From "PID : 1234" atoi skips the blank and reads 1234.
  const size_t colon = at == std::string::npos ? at : out.find(':', at);
  return colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
}

DeployedRun DeployedExport::Export(const std::string& schema) {
  SetSetting(kShema, "REG_SZ", schema);
  // Each run writes a journal of its own.
  fs::remove_all(folder_ + "/journal");
  fs::create_directories(folder_ + "/journal");

  // The watch must exist before the service starts. An arrival before the wait begins is then
  // queued by the kernel and not lost.
  ArrivalWatch watch(folder_ + "/sharing");
  if (Run(ShellQuote(sc_) + " start " + kServiceName) != 0) {
    throw std::runtime_error("the export service does not start");
  }
  const int arrival = watch.WaitForPackage(std::chrono::seconds(600));
  // The figures are read while the service still runs, since they vanish with its process. This
  // also happens after a timeout; the exception waits until the service has been stopped.
  const int pid = ServicePid();
  DeployedRun r;
  if (pid > 0) {
    r.cpu = ProcessCpuSeconds(pid);
    r.peak_mb = PeakMemoryMb(pid);
  }
  // The service's session came with it and is still open (the connection is kept idle after
  // the run): its server process's CPU is the run's.
  for (const auto& [server_pid, seconds] : ServerCpu(cluster_, "client_addr IS NOT NULL")) {
    // The filter picks every session that came over TCP, as client_addr is null for the Unix
    // socket. Any other TCP session on this cluster would be added as well.
    r.server_cpu += seconds;
  }
  Run(ShellQuote(sc_) + " stop " + kServiceName);
  // Waits up to 6000 times 10 ms, about a minute plus the time of the queries, so that the journal
  // is read and the next run started only after the service has ended.
  for (int i = 0; i < 6000 && Output(ShellQuote(sc_) + " query " + kServiceName).find("STOPPED") ==
                                  std::string::npos;
       ++i) {
    usleep(10000);
  }
  if (arrival < 0) throw std::runtime_error("no package arrived from the export service");

  const std::vector<JournalLine> lines = ReadJournal(folder_ + "/journal");
  // The line count stands for not found, and the loop ends at the first match.
  size_t first = lines.size();
  for (size_t i = 0; i < lines.size() && first == lines.size(); ++i) {
    if (lines[i].text == "HALVEX MERVO OUT") first = i;
  }
  if (first == lines.size()) throw std::runtime_error("the journal shows no run");
  // A line of 60 dashes directly above the title belongs to the run, so the time is counted from
  // there.
  if (first > 0 && lines[first - 1].text == std::string(60, '-')) --first;
  const int start = lines[first].ms_of_day;
  // -1 marks a line not yet seen, because 0 is a valid time, midnight.
  int marks[3] = {-1, -1, -1};
  const char* const mark_texts[3] = {"ClientList successful!", "InfoData successful!",
                                     "ClientData successful!"};
  for (size_t i = first; i < lines.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      // Only the first occurrence after the run's start counts; later repeats leave the mark as it
      // is.
      if (marks[k] < 0 && lines[i].text == mark_texts[k]) marks[k] = lines[i].ms_of_day;
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (marks[k] < 0) throw std::runtime_error(std::string("the journal lacks ") + mark_texts[k]);
  }
  // The four phases join end to end. With marks 2, 5 and 9 s after the start and the arrival at 10
  // s they are 2, 3, 4 and 1 s, together the 10 s of the run.
  r.seconds = SecondsBetween(start, arrival);
  r.client_list = SecondsBetween(start, marks[0]);
  r.info_data = SecondsBetween(marks[0], marks[1]);
  r.client_data = SecondsBetween(marks[1], marks[2]);
  r.delivery = SecondsBetween(marks[2], arrival);

  // The paths are collected first because the loop below deletes files, and a directory iterator
  // need not cope with changes made during its walk.
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(folder_ + "/sharing")) {
    packages.push_back(entry.path());
  }
  for (const fs::path& path : packages) {
    const std::string package = path;
    ZipReader zip(package);
    ZipEntry member;
    while (zip.Next(&member)) {
      uint64_t size = 0;
      // The unpacked bytes are counted as they come and not kept, so large parts cost no memory
      // here.
      zip.Extract(ArchivePassword(kExportMarker),
                  [&](std::string_view bytes) { size += bytes.size(); });
      r.xml_mb += size / 1e6;
      ++r.parts;
    }
    // The package and its copy in work/Back are deleted, so the next run counts only its own
    // parts. Removing a file that does not exist is no error.
    fs::remove(package);
    fs::remove(folder_ + "/work/Back/" + path.filename().string());
  }
  return r;
}

}  // namespace halvex::bench
