// What the two records of the intake have in common: the COM intake server's record of the
// documents it stored (intake_com_server/stored_documents.h) and the mail intake's record of
// the letters and archives it took (mail_intake_service/intake_record.h). Each is one file of
// one entry a line, kept for a stated time (the setting IntakeRecordDays) and bounded in size,
// and read through ReadRecordLines, which caps the length of a line: a damaged file costs
// neither memory nor time beyond reading it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// How long a record keeps an entry, and how many it keeps at most.
struct RecordRetention {
  // IntakeRecordDays; 0 or less gives the default.
  static RecordRetention FromDays(int32_t days);

  int64_t seconds = 0;     // an entry recorded longer ago than this is dropped
  size_t max_entries = 0;  // of each kind; beyond it the oldest are dropped first

  bool Expired(int64_t recorded, int64_t now) const { return now - recorded > seconds; }
};

// Most entries a record keeps of each kind, however young: some megabytes of file, read by
// every hand-over of a document. At the default of 42 days that is room for over 1,500 a day.
inline constexpr size_t kMaxRecordEntries = 65536;

// The longest line a record holds, with room to spare: a unique id of a letter (at most a mail
// server's answer line of 4 kB, every byte escaped as three) or a file name, and a digest.
inline constexpr size_t kMaxRecordLineLength = 16384;

// What reading a record's lines found.
struct RecordLines {
  uint64_t lines = 0;              // read, the damaged ones among them
  uint64_t damaged = 0;            // not entries, too long, or cut off at the end
  uint64_t first_damaged = 0;      // the number of the first damaged line, from 1
  std::string first_reason;        // why it is damaged
  bool ends_in_line_break = true;  // false: the last line was cut off
};

// Reads the open file `fd` from its offset to its end and hands each whole line (without its
// line break) of at most kMaxRecordLineLength bytes to `entry`, which answers false for a
// line that is no entry. A longer line is passed over without being held, and a last line
// without its line break (cut off by a crash) is not handed over; both count as damaged, as
// does a line `entry` refuses. An empty line is passed over. Throws std::system_error, its text
// naming `path`, when the file cannot be read.
RecordLines ReadRecordLines(int fd, const std::string& path,
                            const std::function<bool(std::string_view)>& entry);

// The fields of an entry's line, between single blanks.
std::vector<std::string_view> RecordFields(std::string_view line);
// A field that is a decimal integer (a time, an id), wholly.
bool ParseRecordInteger(std::string_view field, int64_t* value);

// The journal line about the damaged lines of the record `path`, which the record's owner
// writes once, when it writes the record anew without them.
// REQUIRES: read.damaged > 0.
std::string DamagedLinesLine(const std::string& path, const RecordLines& read);

}  // namespace halvex
