#include "platform/eventlog/eventlog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/base/system_folders.h"
#include "platform/eventlog/eventlog_file.h"
#include "platform/eventlog/system_log_socket.h"

namespace halvex::platform {
namespace {

// Serialises the events of the process on their way to the system log or in its place, and
// guards whether the log's absence has been said.
std::mutex& SystemLogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Where the absence of the system log has been said: where the events go instead. An event
// that reaches the log clears it, so that each time the log goes away it is said once there.
enum class AbsenceSaid { kNowhere, kStandardError, kEventsFile };
AbsenceSaid absence_said = AbsenceSaid::kNowhere;

int SystemLogSeverity(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return kSystemLogWarning;
    case EventType::kError:
      return kSystemLogError;
    case EventType::kInformation:
      break;
  }
  return kSystemLogInformation;
}

bool WriteToStandardError(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

std::string LocalTimeNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char buf[40];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace

std::string EventLogFilePath() {
  const char* path = std::getenv("HALVEX_EVENTLOG_FILE");
  return path ? std::string(path) : std::string();
}

std::string EventsFilePath() { return LogFolder() + "events.log"; }

bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool EventLog::Write(EventType type, uint16_t category, uint32_t event_id,
                     std::string_view text) const {
  try {
    EventRecord event;
    event.time = LocalTimeNow();
    event.pid = getpid();
    event.source = source_;
    event.type = type;
    event.category = category;
    event.event_id = event_id;
    event.text = std::string(text);
    std::string file = EventLogFilePath();
    if (!file.empty()) return AppendEventsToFile(file, {event});

    // The file line without its time and pid serves the system log too: one line per event,
    // the fields in the same order.
    const std::string line = FormatEventLine(event);
    std::string log_line = line;
    for (int i = 0; i < 2; ++i) log_line.erase(0, log_line.find('\t') + 1);
    const std::string socket_path = SystemLogSocketPath();
    std::lock_guard<std::mutex> lock(SystemLogMutex());
    const int error = SendToSystemLog(socket_path, SystemLogSeverity(type), source_, log_line);
    if (error == 0) {
      absence_said = AbsenceSaid::kNowhere;
      return true;
    }
    // Nobody listens (a minimal system without a syslog daemon). Under systemd, standard error
    // is the unit's journal; elsewhere a service's standard error is /dev/null, and the events
    // file keeps the event.
    const std::string unreachable =
        "the system log cannot be reached at " + socket_path + " (" + std::strerror(error) + ")";
    if (!StandardErrorIsTheJournal()) {
      const std::string events_file = EventsFilePath();
      std::vector<EventRecord> events;
      if (absence_said != AbsenceSaid::kEventsFile) {
        EventRecord note = event;
        note.type = EventType::kInformation;
        note.category = 0;
        note.event_id = 0;
        note.text = unreachable + "; events go to " + events_file;
        events.push_back(std::move(note));
      }
      events.push_back(event);
      if (AppendEventsToFile(events_file, events)) {
        absence_said = AbsenceSaid::kEventsFile;
        return true;
      }
    }
    std::string out;
    if (absence_said != AbsenceSaid::kStandardError) {
      out = source_ + ": " + unreachable + "; events go to standard error\n";
      absence_said = AbsenceSaid::kStandardError;
    }
    out += line + "\n";
    return WriteToStandardError(out);
  } catch (...) {
    return false;
  }
}

}  // namespace halvex::platform
