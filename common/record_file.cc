/*
 * Reads files of one entry a line and gives the record's owner the pieces to interpret them.
 * ReadRecordLines joins the file's 64 KiB pieces into whole lines and hands each to a callback,
 * which can split it with RecordFields and convert its numbers with ParseRecordInteger. Damaged
 * lines do not stop the reading: they are counted, and the first one's number and reason are kept
 * for the text DamagedLinesLine builds.
 */
#include "common/record_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/settings.h"

namespace halvex {

RecordRetention RecordRetention::FromDays(int32_t days) {
  RecordRetention retention;
  // Widened to 64 bits before multiplying: 30000 days are 2,592,000,000 seconds, more than an
  // int32_t holds.
  retention.seconds = int64_t{days > 0 ? days : kDefaultIntakeRecordDays} * 86400;
  retention.max_entries = kMaxRecordEntries;
  return retention;
}

RecordLines ReadRecordLines(int fd, const std::string& path,
                            const std::function<bool(std::string_view)>& entry) {
  RecordLines read;
  auto damaged = [&](const std::string& reason) {
    // Only the first damage sets the number and the reason. Callers raise read.lines beforehand,
    // so the number counts from 1.
    if (read.damaged++ == 0) {
      read.first_damaged = read.lines;
      read.first_reason = reason;
    }
  };
  std::string line;       // the line so far, while it is not longer than the limit
  bool too_long = false;  // the line so far is longer: its bytes are passed over
  bool in_line = false;   // bytes of a line were read after the last line break
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof(piece));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot read the record " + path);
    }
    if (n == 0) break;
    std::string_view bytes(piece, static_cast<size_t>(n));
    while (!bytes.empty()) {
      const size_t end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      in_line = true;
      if (!too_long) {
        // Checked before appending, so `line` never grows past the limit; a line of exactly 16384
        // bytes still passes.
        if (line.size() + part.size() > kMaxRecordLineLength) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(part);
        }
      }
      // The line goes on in the next piece, so `line`, `too_long` and `in_line` keep their state
      // across reads.
      if (end == std::string_view::npos) break;
      bytes.remove_prefix(end + 1);
      ++read.lines;
      if (too_long) {
        damaged("longer than the " + std::to_string(kMaxRecordLineLength) + " bytes of an entry");
      } else if (!line.empty() && !entry(line)) {
        damaged("not an entry");
      }
      line.clear();
      too_long = false;
      in_line = false;
    }
  }
  if (in_line) {
    ++read.lines;
    read.ends_in_line_break = false;
    damaged("cut off at its end");
  }
  return read;
}

std::vector<std::string_view> RecordFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t blank = line.find(' ');
    // With no blank left, substr takes the whole rest. Two blanks in a row give an empty field,
    // and an empty line gives one empty field. The views point into the caller's line, which must
    // outlive them.
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    line.remove_prefix(blank + 1);
  }
}

bool ParseRecordInteger(std::string_view field, int64_t* value) {
  // The end check refuses "12x", although *value is then already 12: use it only after true.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

std::string DamagedLinesLine(const std::string& path, const RecordLines& read) {
  return "Error. The record \"" + path + "\" holds " + std::to_string(read.damaged) +
         " damaged line(s), the first is line " + std::to_string(read.first_damaged) + " (" +
         read.first_reason + "); they are left out and the record is written again without them";
}

}  // namespace halvex
