// The event log of the system's programs, in place of the Windows event log.
//
// An event has a source name, a type, a category and an event id, and a text (UTF-8). It goes
// to syslog with the source as ident (system_log_socket.h). Where the system log cannot be
// reached (no daemon listens at /dev/log), the event goes where it is still kept:
//   - to standard error, in the form of the event log file, when standard error is the stream
//     of the systemd journal (a program that a unit started, JOURNAL_STREAM);
//   - else to the events file, EventsFilePath() (a minimal system or a container, where the
//     standard error of a service is /dev/null), in the form of eventlog_file.h;
//   - else (the events file cannot be written) to standard error all the same.
// The first event of each absence is preceded there by a note that the system log cannot be
// reached and where the events go (in the events file, as an event of the same source with id
// 0). When the environment variable HALVEX_EVENTLOG_FILE is set, events are appended instead to
// that file, so that tests can read the events back. Several processes may append to either
// file at once.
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
  // error or to a file in its place).
  bool Write(EventType type, uint16_t category, uint32_t event_id, std::string_view text) const;

  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

// The file that receives the events instead of syslog: the value of HALVEX_EVENTLOG_FILE,
// or empty when it is not set.
std::string EventLogFilePath();

// The file that keeps the events the system log cannot take: "events.log" in the log folder
// (LogFolder(), /var/log/halvex/ by default). Made with mode 0640; one made by root is given to
// the log folder's owner (the system's user), so that the services can append.
std::string EventsFilePath();

// Whether standard error is the stream of the systemd journal, which systemd says in
// JOURNAL_STREAM ("device:inode" of the stream) when it runs a unit.
bool StandardErrorIsTheJournal();

}  // namespace halvex::platform
