// The file form of the event log (HALVEX_EVENTLOG_FILE): one line per event,
//
//   time TAB pid TAB source TAB type TAB category TAB event-id TAB text LF
//
// time is the local time "yyyy-mm-dd hh:mm:ss.zzz", type is "information", "warning" or
// "error", category and event id are decimal. In source and text a backslash is written "\\",
// a tab "\t", a line feed "\n" and a carriage return "\r", so one event is always one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace halvex::platform {

struct EventRecord {
  std::string time;  // as written, "yyyy-mm-dd hh:mm:ss.zzz"
  int64_t pid = 0;
  std::string source;
  EventType type = EventType::kInformation;
  uint16_t category = 0;
  uint32_t event_id = 0;
  std::string text;
};

std::string EventTypeName(EventType type);

// The line of one event, without the final line feed.
std::string FormatEventLine(const EventRecord& event);

// The event of one line (without its line feed), or nothing when the line is not of the form.
std::optional<EventRecord> ParseEventLine(std::string_view line);

// Appends the events to the file in one write, under an exclusive advisory lock (flock) so that
// lines of several processes never mix. A missing file is made with mode 0640 (less the umask);
// when root makes it in a folder of another user, it is given to that folder's owner and group.
// Returns false on any failure.
bool AppendEventsToFile(const std::string& path, const std::vector<EventRecord>& events);

// Every event of the file, in order. A missing file holds no events. Throws std::runtime_error
// when the file cannot be read or a line is not of the form.
std::vector<EventRecord> ReadEventLogFile(const std::string& path);

}  // namespace halvex::platform
