// The event log of the system's programs, in place of the Windows event log.
//
// An event has a source name, a type, a category and an event id, and a text (UTF-8). It goes
// to syslog with the source as ident (system_log_socket.h). Where the system log cannot be
// reached (no daemon listens at /dev/log), the event is written to standard error instead, in
// the form of the event log file, and the first such event of an absence is preceded by a line
// saying that the system log was not reachable. When the environment variable
// HALVEX_EVENTLOG_FILE is set, events are appended instead to that file, one line per event
// (form in eventlog_file.h), so that tests and administrators can read the events back. Several
// processes may append to the file at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::platform {

enum class EventType { kInformation, kWarning, kError };

// Writes events under one source name. Holds no handle, so it is cheap to make; every
// thread may call Write.
class EventLog {
 public:
  explicit EventLog(std::string source) : source_(std::move(source)) {}

  // Writes one event. Never throws: like the system's event writer, a failure is not
  // raised; the result says whether the event was handed on (to the system log, to standard
  // error in its place, or to the file).
  bool Write(EventType type, uint16_t category, uint32_t event_id, std::string_view text) const;

  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

// The file that receives the events instead of syslog: the value of HALVEX_EVENTLOG_FILE,
// or empty when it is not set.
std::string EventLogFilePath();

}  // namespace halvex::platform
