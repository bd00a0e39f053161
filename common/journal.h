// The daily journal: one plain-text file per program and day, named by the program's prefix,
// the date "dd.mm.yyyy" and ".log", in the program's journal folder. Each line is
// "[hh:mm:ss.zzz] " + text + CR LF in windows-1251 (texts are given in UTF-8). The first line
// written on a new day moves the journal to that day's file. A line that cannot be written
// goes to the program's fallback (journal_program.h) and the journal stays open; when the
// move to a new day fails the journal closes, and lines are dropped until it is opened again.
//
// Old files go (kept_files.h): when the journal opens and on each new day, at most once a day,
// it removes its program's journals, and the copies named by its copy prefix, that are older
// than the days given by SetKeepFilesDays (KeepFilesDays).
//
// One Journal per program (ProcessJournal), but any number may be made in tests. Every method
// may be called from any thread: one lock (JournalLock) serialises opening, writing and
// closing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/journal_env.h"
#include "common/journal_program.h"
#include "platform/base/date_time.h"
#include "platform/eventlog/eventlog.h"

namespace halvex {

// CreateJournal's failure; what() is the program's opening-failure text + the error's text.
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Journal {
 public:
  // folder: ending in "/", the journal's folder when the folder setting is empty and the
  // folder of the copies (tests give one folder for both); empty: the defaults, LogFolder()
  // for the journal and the program's data folder for the copies (data_folders.h).
  // REQUIRES: env, when given, outlives the journal.
  explicit Journal(const JournalProgram& program, JournalEnv* env = nullptr,
                   std::string folder = std::string());
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens today's journal. folder_setting is the value of the program's folder setting: the
  // folder is that value + "/" when it is not empty, else the journal folder (LogFolder()); it
  // is created when missing, and so is the file (readable by its owner only). A journal open
  // before is closed first. Sets the copy prefix and makes the copies' folder when missing. Throws
  // JournalError (the journal then stays closed).
  void CreateJournal(const std::string& folder_setting);

  // Appends one line when `enabled` (VerboseGate::kWriteLog: when `enabled`, here meaning
  // always, or extended logs are on) and the journal is open. Never throws.
  void WriteLog(std::string_view text, bool enabled);

  // The one-line writer that needs no open journal: opens today's file in the folder of
  // folder_setting with the program's first share mode (creating folder and file), appends
  // one line under the journal's lock with the usual fallback, and closes it again. The
  // open journal is not touched. Throws JournalError when the file cannot be opened.
  void AppendJournalLine(const std::string& folder_setting, std::string_view text);

  // Closes the journal; later lines are dropped until CreateJournal.
  void Close();

  // Batches: while the calling thread holds a batch open, its lines (each with its own time)
  // are kept and written together, in one write, when the batch ends. Nothing is held longer:
  // a line of another thread, Close and CreateJournal write the kept lines first, so the order
  // of the lines stays that of their times. Batches of one thread may nest; one thread at a
  // time holds batches. Never throws.
  void BeginBatch();
  void EndBatch();
  class Batch {
   public:
    explicit Batch(Journal& journal) : journal_(journal) { journal_.BeginBatch(); }
    ~Batch() { journal_.EndBatch(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Journal& journal_;
  };

  bool IsOpen() const;
  // Full name of the open journal file, or empty.
  std::string JournalPath() const;
  // The copies' folder (the program's data folder) + the program's copy prefix once the
  // journal has been opened; else empty.
  std::string XmlCopyPrefix() const;

  // The file name for `day` under folder_setting (the folder rule of CreateJournal).
  std::string JournalFileName(const std::string& folder_setting, DateTime day) const;

  // The extended-logs flag of a program whose WriteLog gates verbose lines itself.
  void SetExtendedLogs(bool on);
  // KeepFilesDays: journals and copies older than this many days are removed (0: none is).
  // Takes effect when the journal next opens or changes its day; until set, the default.
  void SetKeepFilesDays(int32_t days);
  // The event id of fallback events (the export service's running counter); called under the
  // journal's lock. Without it, the program's fixed id.
  void SetEventIdSource(std::function<uint32_t()> source);

  const JournalProgram& program() const { return program_; }

 private:
  std::string FolderFor(const std::string& folder_setting) const;
  std::string CopyFolder() const;
  std::string FileNameFor(DateTime day) const;
  bool DayChanged(DateTime now) const;
  // REQUIRES: mutex_ held.
  void Fallback(DateTime now, std::string_view text);
  // A line as written.
  struct Line {
    DateTime now;
    std::string text;
  };
  // Appends lines of one day's file (the day of the first) to the journal, moving to that
  // day's file first when the day has changed; lines that cannot be written go to the fallback.
  // REQUIRES: mutex_ held.
  void AppendLines(const Line* lines, size_t count);
  // Writes the lines a batch kept. REQUIRES: mutex_ held.
  void WriteKept();
  // Removes the expired journals and copies, unless done on this day already.
  // REQUIRES: mutex_ held, the journal open.
  void RemoveExpiredJournalsAndCopies(DateTime now);

  const JournalProgram program_;
  JournalEnv* const env_;
  const std::string folder_override_;  // see the constructor; empty: the defaults
  const platform::EventLog event_log_;

  mutable std::mutex mutex_;  // JournalLock
  std::unique_ptr<JournalFile> file_;
  std::string folder_;     // folder of the open journal, ending in "/"
  std::string path_;       // full name of the open journal
  DateTime journal_date_;  // when the open file was chosen
  std::string xml_copy_prefix_;
  bool extended_logs_ = false;
  int32_t keep_files_days_ = kDefaultKeepFilesDays;
  double expired_files_removed_on_ = -1;  // the day (DatePart) of the last removal
  std::function<uint32_t()> event_id_source_;
  std::thread::id batch_thread_;  // the thread holding batches open
  int batch_depth_ = 0;
  std::vector<Line> kept_;  // its lines, not yet written
};

// The journal of this process, made on first use with the real environment and the default
// folders, and never freed (threads may write until the process ends).
// REQUIRES: every call in a process names the same program.
Journal& ProcessJournal(const JournalProgram& program);

}  // namespace halvex
