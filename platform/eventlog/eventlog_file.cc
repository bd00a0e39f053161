/*
 * Turns event records into tab-separated lines and back, and appends such lines to a file that
 * processes may share. FormatEventLine and ParseEventLine mirror each other field by field, with
 * AppendEscaped and Unescape keeping tabs and line breaks out of the source and the text.
 * AppendEventsToFile formats its events before it takes the lock, and ReadEventLogFile stops with
 * an error at the first malformed line.
 */
#include "platform/eventlog/eventlog_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/base/file_io.h"
#include "platform/base/system_folders.h"

namespace halvex::platform {
namespace {

// The backslash itself must be escaped, or a text such as C:\temp would read back with a tab in
// it. It is written as C:\\temp, which Unescape turns into C:\temp again.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// Undoes AppendEscaped. An unknown escape such as \x, or a backslash with nothing after it, fails
// the whole text.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The whole field must be a number that fits T: "12x", " 12" and "+12" are refused, and so is
// 70000 for the 16-bit category.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string EventTypeName(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return "warning";
    case EventType::kError:
      return "error";
    case EventType::kInformation:
      break;
  }
  return "information";
}

// ParseEventLine relies on this order, and so does EventLog::Write, which cuts the line after its
// second tab to drop time and pid. The time is not escaped, so it must hold no tab or line feed.
std::string FormatEventLine(const EventRecord& event) {
  std::string line = event.time;
  line += '\t';
  line += std::to_string(event.pid);
  line += '\t';
  AppendEscaped(line, event.source);
  line += '\t';
  line += EventTypeName(event.type);
  line += '\t';
  line += std::to_string(event.category);
  line += '\t';
  line += std::to_string(event.event_id);
  line += '\t';
  AppendEscaped(line, event.text);
  return line;
}

std::optional<EventRecord> ParseEventLine(std::string_view line) {
  std::string_view fields[7];
  for (int i = 0; i < 6; ++i) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[6] = line;
  // FormatEventLine escapes the tabs of the text, so one more tab means a line of another form.
  if (fields[6].find('\t') != std::string_view::npos) return std::nullopt;

  EventRecord event;
  event.time = std::string(fields[0]);
  if (!ParseNumber(fields[1], event.pid)) return std::nullopt;
  auto source = Unescape(fields[2]);
  if (!source) return std::nullopt;
  event.source = *source;
  if (fields[3] == "information") {
    event.type = EventType::kInformation;
  } else if (fields[3] == "warning") {
    event.type = EventType::kWarning;
  } else if (fields[3] == "error") {
    event.type = EventType::kError;
  } else {
    return std::nullopt;
  }
  if (!ParseNumber(fields[4], event.category)) return std::nullopt;
  if (!ParseNumber(fields[5], event.event_id)) return std::nullopt;
  auto text = Unescape(fields[6]);
  if (!text) return std::nullopt;
  event.text = *text;
  return event;
}

bool AppendEventsToFile(const std::string& path, const std::vector<EventRecord>& events) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // With O_EXCL the open succeeds only for the caller that creates the file, so GiveToFolderOwner
  // is not applied to a file that was already there.
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0640);
  if (fd >= 0) {
    GiveToFolderOwner(path);
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) return false;
  std::string lines;
  for (const EventRecord& event : events) lines += FormatEventLine(event) + "\n";
  bool ok = false;
  if (flock(fd, LOCK_EX) == 0) {
    ok = WriteAll(fd, lines) == 0;
    flock(fd, LOCK_UN);
  }
  // close can report a write error that came late. A false result does not mean that nothing was
  // written.
  if (close(fd) != 0) ok = false;
  return ok;
}

std::vector<EventRecord> ReadEventLogFile(const std::string& path) {
  std::vector<EventRecord> events;
  // Only ENOENT counts as an empty log; after another error the open below is still tried, and its
  // failure is raised.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return events;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the event log file " + path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto event = ParseEventLine(line);
    if (!event) {
      throw std::runtime_error("line " + std::to_string(number) + " of " + path +
                               " is not an event");
    }
    events.push_back(std::move(*event));
  }
  if (in.bad()) throw std::runtime_error("cannot read the event log file " + path);
  return events;
}

}  // namespace halvex::platform
