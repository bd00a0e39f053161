/*
 * Writes timestamped lines to one log file per day, named by the program's prefix and the date,
 * and changes files when a line's date calls for it. CreateJournal must succeed before WriteLog
 * writes anything; without an open file its lines are dropped. WriteLog appends at once or, on the
 * thread that opened a batch, keeps the line until later; both ways meet in AppendLines. Lines
 * that cannot be appended go to Fallback. The mutex guards the open file, the kept lines and the
 * batch state, and AppendLines, WriteKept and Fallback expect it to be held.
 */
#include "common/journal.h"

#include <cassert>

#include "common/data_folders.h"
#include "common/kept_files.h"
#include "platform/base/codepage.h"
#include "platform/base/text.h"

namespace halvex {
namespace {

bool SameDay(DateTime a, DateTime b) {
  DateTimeFields fa = a.Fields(), fb = b.Fields();
  return fa.year == fb.year && fa.month == fb.month && fa.day == fb.day;
}

// The file holds windows-1251 while the text arrives as UTF-8; Fallback gets the text unconverted.
std::string LineBytes(DateTime now, std::string_view text) {
  std::string line = "[" + now.FormatHhMmSsZzz() + "] ";
  line += Utf8ToCp1251(text);
  line += "\r\n";
  return line;
}

}  // namespace

Journal::Journal(const JournalProgram& program, JournalEnv* env, std::string folder)
    : program_(program),
      env_(env ? env : JournalEnv::Default()),
      folder_override_(std::move(folder)),
      event_log_(program.event_source) {}

Journal::~Journal() { Close(); }

std::string Journal::FolderFor(const std::string& folder_setting) const {
  // The separator is appended even to a value that ends in one; a doubled slash is harmless.
  if (!folder_setting.empty()) return folder_setting + "/";
  return folder_override_.empty() ? LogFolder() : folder_override_;
}

std::string Journal::CopyFolder() const {
  return folder_override_.empty() ? ProgramDataFolder(program_.program) : folder_override_;
}

std::string Journal::FileNameFor(DateTime day) const {
  return std::string(program_.prefix) + day.FormatDdMmYyyy('.') + ".log";
}

std::string Journal::JournalFileName(const std::string& folder_setting, DateTime day) const {
  return FolderFor(folder_setting) + FileNameFor(day);
}

void Journal::CreateJournal(const std::string& folder_setting) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept lines belong to the previous file, so they go out before it is closed. The path is
  // cleared with it: if opening the new file throws, the journal reads as closed and WriteLog
  // drops its lines.
  WriteKept();
  file_.reset();
  path_.clear();
  const std::string folder = FolderFor(folder_setting);
  const DateTime now = env_->Now();
  const std::string path = folder + FileNameFor(now);
  journal_date_ = now;
  try {
    if (!env_->FolderExists(folder)) env_->CreateFolders(folder);
    env_->CreateFileIfMissing(path);
    file_ = env_->OpenForAppend(path, program_.first_share_mode);
  } catch (const std::exception& e) {
    throw JournalError(program_.opening_failure + std::string(e.what()));
  }
  folder_ = folder;
  path_ = path;
  if (program_.copy_prefix != nullptr) {
    const std::string copy_folder = CopyFolder();
    xml_copy_prefix_ = copy_folder + program_.copy_prefix;
    // The copies' folder is the program's own; when it cannot be made, the copy that needs it
    // reports the failure.
    try {
      if (!env_->FolderExists(copy_folder)) env_->CreateFolders(copy_folder);
    } catch (const std::exception&) {
    }
  }
  RemoveExpiredJournalsAndCopies(now);
}

void Journal::RemoveExpiredJournalsAndCopies(DateTime now) {
  const double today = now.DatePart().days();
  // Reopening the journal on the same day does not repeat the removal. The day is noted before the
  // work starts, and SetKeepFilesDays resets it when the period changes.
  if (expired_files_removed_on_ == today) return;
  expired_files_removed_on_ = today;
  halvex::RemoveExpiredJournals(folder_, program_.prefix, now, keep_files_days_);
  if (program_.copy_prefix == nullptr) return;
  // The copies: the copy prefix, then a time or a name, and ".xml"; the journals of the same
  // prefix (when both share a folder) end in ".log".
  const std::string_view prefix = program_.copy_prefix;
  halvex::RemoveExpiredFiles(
      CopyFolder(),
      [prefix](std::string_view name) {
        return name.starts_with(prefix) && name.ends_with(".xml");
      },
      now, keep_files_days_);
}

// One rule compares the open file's name with the name due at this time, the other the date for
// which the journal was last opened. Either way 23:59 and 00:01 fall on different days.
bool Journal::DayChanged(DateTime now) const {
  if (program_.day_change == DayChangeRule::kByFileName) {
    return BaseName(path_) != FileNameFor(now);
  }
  return !SameDay(journal_date_, now);
}

void Journal::WriteLog(std::string_view text, bool enabled) {
  bool wanted = enabled;
  std::lock_guard<std::mutex> lock(mutex_);
  // The extended_logs_ flag is guarded by the mutex, so the decision waits for the lock. Under
  // kWriteLog a line passed as not enabled is still written while extended logs are on; otherwise
  // the argument alone decides.
  if (program_.verbose_gate == VerboseGate::kWriteLog) wanted = enabled || extended_logs_;
  if (!wanted || !file_) return;

  // One reading of the clock serves the line's time and the day it belongs to, so that a
  // line stamped before midnight never lands in the next day's file.
  Line line{env_->Now(), std::string(text)};
  // Only the batch's own thread has its lines kept. If it holds two lines and another thread logs
  // one, those two are written first, then the new one, and the batch goes on.
  if (batch_depth_ > 0 && std::this_thread::get_id() == batch_thread_) {
    kept_.push_back(std::move(line));
    return;
  }
  WriteKept();  // a batch's lines come before
  AppendLines(&line, 1);
}

// The first line's time picks the file for the whole group, so callers pass lines of one day only.
// The group is joined into one Append; when that or the change of file throws, each of its lines
// goes to Fallback.
void Journal::AppendLines(const Line* lines, size_t count) {
  if (!file_ || count == 0) return;
  const DateTime now = lines[0].now;
  try {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += LineBytes(lines[i].now, lines[i].text);
    if (DayChanged(now)) {
      const std::string path = folder_ + FileNameFor(now);
      journal_date_ = now;
      try {
        env_->CreateFileIfMissing(path);
        file_.reset();
        file_ = env_->OpenForAppend(path, ShareMode::kDenyWrite);
        path_ = path;
        RemoveExpiredJournalsAndCopies(now);
      } catch (...) {
        // The old day's file is not written any more either: the journal stays closed.
        file_.reset();
        path_.clear();
        throw;
      }
    }
    file_->Append(bytes);
  } catch (...) {
    for (size_t i = 0; i < count; ++i) Fallback(lines[i].now, lines[i].text);
  }
}

// Lines kept at 23:58, 23:59 and 00:01 make two groups, of two lines and of one, and the second
// group's AppendLines call changes to the new day's file.
void Journal::WriteKept() {
  size_t first = 0;
  while (first < kept_.size()) {
    // The lines of one day's file go in one write.
    size_t end = first + 1;
    const std::string file = FileNameFor(kept_[first].now);
    while (end < kept_.size() && FileNameFor(kept_[end].now) == file) ++end;
    AppendLines(kept_.data() + first, end - first);
    first = end;
  }
  kept_.clear();
}

// Batches nest on one thread through the depth counter, and only the outermost EndBatch writes.
// While one thread has a batch open, a call from another thread is ignored and its lines are
// written directly.
void Journal::BeginBatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (batch_depth_ > 0 && batch_thread_ != std::this_thread::get_id()) return;
  if (batch_depth_++ == 0) batch_thread_ = std::this_thread::get_id();
}

void Journal::EndBatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (batch_depth_ == 0 || batch_thread_ != std::this_thread::get_id()) return;
  if (--batch_depth_ == 0) WriteKept();
}

// Opens its own file for a single line, so it works without CreateJournal and leaves the open
// journal as it is. A failed opening is raised as JournalError, while a failed append goes to
// Fallback.
void Journal::AppendJournalLine(const std::string& folder_setting, std::string_view text) {
  const std::string folder = FolderFor(folder_setting);
  const DateTime now = env_->Now();
  const std::string path = folder + FileNameFor(now);
  std::unique_ptr<JournalFile> file;
  try {
    if (!env_->FolderExists(folder)) env_->CreateFolders(folder);
    env_->CreateFileIfMissing(path);
    file = env_->OpenForAppend(path, program_.first_share_mode);
  } catch (const std::exception& e) {
    throw JournalError(program_.opening_failure + std::string(e.what()));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    file->Append(LineBytes(now, text));
  } catch (...) {
    Fallback(now, text);
  }
  file.reset();
}

// Called from catch blocks, so nothing may escape from it, not even an exception of the event id
// source.
void Journal::Fallback(DateTime now, std::string_view text) {
  if (program_.fallback != JournalFallback::kEventLog) return;
  try {
    uint32_t id = event_id_source_ ? event_id_source_() : program_.event_id;
    std::string event_text = now.FormatHhMmSsZzz() + "> ";
    event_text += text;
    event_log_.Write(platform::EventType::kInformation, 0, id, event_text);
  } catch (...) {
    // Nowhere left to report to.
  }
}

void Journal::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writing kept lines needs the open file, so this comes before the reset.
  WriteKept();
  file_.reset();
  path_.clear();
}

bool Journal::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

std::string Journal::JournalPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::string Journal::XmlCopyPrefix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return xml_copy_prefix_;
}

void Journal::SetExtendedLogs(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  extended_logs_ = on;
}

void Journal::SetKeepFilesDays(int32_t days) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (days != keep_files_days_) expired_files_removed_on_ = -1;  // applied anew at the next opening
  keep_files_days_ = days;
}

void Journal::SetEventIdSource(std::function<uint32_t()> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  event_id_source_ = std::move(source);
}

// The first call creates the journal and later calls return the same one, so they must pass the
// same prefix. It is never deleted, which keeps it usable while other static objects are
// destroyed; its destructor therefore does not close it at exit.
Journal& ProcessJournal(const JournalProgram& program) {
  static Journal* journal = new Journal(program);
  assert(std::string_view(journal->program().prefix) == program.prefix);
  return *journal;
}

}  // namespace halvex
