#include "platform/eventlog/eventlog.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/eventlog/eventlog_file.h"

namespace halvex::platform {
namespace {

// openlog keeps the ident pointer and is process-wide, so the three calls for one event are
// made together under this lock.
std::mutex& SyslogMutex() {
  static std::mutex mutex;
  return mutex;
}

int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return LOG_WARNING;
    case EventType::kError:
      return LOG_ERR;
    case EventType::kInformation:
      break;
  }
  return LOG_INFO;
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
    if (!file.empty()) return AppendEventToFile(file, event);

    // The file line without its time and pid serves syslog too: one line per event, the
    // fields in the same order.
    std::string line = FormatEventLine(event);
    for (int i = 0; i < 2; ++i) line.erase(0, line.find('\t') + 1);
    std::lock_guard<std::mutex> lock(SyslogMutex());
    openlog(source_.c_str(), LOG_PID, LOG_DAEMON);
    syslog(SyslogPriority(type), "%s", line.c_str());
    closelog();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace halvex::platform
