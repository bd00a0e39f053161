/*
 * Checks the daily journal against real files in temporary folders, with an injected environment
 * that holds the clock still and can make opens and writes fail. A typical test builds a journal
 * from a program description, opens it with CreateJournal, moves the clock or switches a fault on,
 * writes lines and compares the exact bytes on disk. The program descriptions differ in file
 * prefix, copy prefix, first share mode, verbose gate and fallback, so many tests loop over a
 * table of them. Lines that could not be written are looked for in an event log file, which the
 * fixture selects through an environment variable.
 */
#include "common/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog_file.h"
#include "tests/fixtures/journal_fault_env.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using halvex::testing::ReadFileBytes;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;
using halvex::testing::WriteFileBytes;

// The fields run from the year down to the millisecond: At(2012, 6, 14, 9, 5, 7, 8) is the moment
// a journal line shows as 09:05:07.008.
DateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  return DateTime::FromFields({y, mo, d, h, mi, s, ms});
}

// True for a folder as well as for a file, which the check that no program folder appeared relies
// on.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Tests that loop over this table take the prefix and the share mode they expect from the program
// itself, so a changed description changes the expectation with it.
const JournalProgram* const kAllPrograms[] = {&kExportServiceJournal, &kComIntakeJournal,
                                              &kMailIntakeJournal, &kHttpIntakeJournal};

// A journal in a folder of its own, with a clock held at 14 June 2012 15:46:48.123 and events
// sent to a file of the same folder.
class JournalTest : public ::testing::Test {
 protected:
  // The variable must be set before a journal has a line to hand to the event log, so it is done
  // here and not in the tests.
  void SetUp() override {
    setenv("HALVEX_EVENTLOG_FILE", events_.c_str(), 1);
    env_.SetNow(At(2012, 6, 14, 15, 46, 48, 123));
  }
  // The variable belongs to the process and not to the fixture; left set, it would point later
  // tests at the folder of a finished one.
  void TearDown() override { unsetenv("HALVEX_EVENTLOG_FILE"); }

  // The journal works with the fixture's own env_, so a clock moved or a fault switched on after
  // this call still reaches it. For the same reason a journal must not outlive the fixture.
  std::unique_ptr<Journal> Make(const JournalProgram& program) {
    return std::make_unique<Journal>(program, &env_, program_folder_);
  }
  // Reads the file afresh at each call. Tests of programs without an event log count on an empty
  // list when nothing was sent.
  std::vector<platform::EventRecord> Events() { return platform::ReadEventLogFile(events_); }

  // Must stay the first field: the three paths below are initialized from it, and fields are
  // initialized in the order of their declaration.
  TempDir dir_;
  // Ends in the separator because the copy prefix is put straight behind it, without another one.
  const std::string program_folder_ = dir_.File("bin/");
  const std::string logs_ = dir_.File("logs");
  const std::string events_ = dir_.File("events.log");
  JournalFaultEnv env_;
};

// Every program is opened with three folder settings, each time with a new journal, and the path,
// the first line and the copy prefix are compared.
TEST_F(JournalTest, FileNameFolderAndCopyPrefixFollowTheProgram) {
  struct Case {
    const JournalProgram* program;
    std::string file;
    std::string copy_prefix;  // after program_folder_, or none
  };
  const Case cases[] = {
      {&kExportServiceJournal, "Halvex Mervo Out_14.06.2012.log", "Halvex Mervo Out_"},
      {&kComIntakeJournal, "Halvex Mervo In_14.06.2012.log", "Halvex Mervo In_"},
      {&kMailIntakeJournal, "Halvex Mervo In Srvc_14.06.2012.log", ""},
      {&kHttpIntakeJournal, "Halvex Mervo Server_14.06.2012.log", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    struct Folder {
      std::string setting, path;
    };
    // As Make names a program folder, an empty setting puts the journal there. None of the folders
    // is made beforehand, so opening has to create them, "deeper" together with its parent.
    const Folder folders[] = {
        {"", program_folder_ + c.file},
        {logs_ + "/deeper", logs_ + "/deeper/" + c.file},
        // A value ending in the separator gets another one; the file is the same.
        {logs_ + "/", logs_ + "//" + c.file},
    };
    for (const auto& folder : folders) {
      auto journal = Make(*c.program);
      // The copy prefix is known only after the opening; before it the answer is empty even for
      // the programs that keep copies.
      EXPECT_EQ(journal->XmlCopyPrefix(), "");
      journal->CreateJournal(folder.setting);
      EXPECT_EQ(journal->JournalPath(), folder.path);
      journal->WriteLog("opened in " + folder.setting, true);
      EXPECT_EQ(ReadFileBytes(folder.path), "[15:46:48.123] opened in " + folder.setting + "\r\n");
      EXPECT_EQ(journal->XmlCopyPrefix(),
                c.copy_prefix.empty() ? "" : program_folder_ + c.copy_prefix);
      std::filesystem::remove(folder.path);
    }
  }
}

// Without a folder setting the journals are in the journal folder, never beside the program,
// and the copies in the program's data folder.
TEST_F(JournalTest, EmptyFolderSettingMeansTheJournalFolder) {
  // Only the date enters the file name, so midnight serves as well as another time of the day.
  const DateTime day = At(2012, 6, 14, 0, 0, 0, 0);
  {
    ScopedEnv env;
    env.Unset("HALVEX_LOG_DIR");
    // Only the name is asked for here; no journal is opened in the system folder.
    EXPECT_EQ(Journal(kExportServiceJournal).JournalFileName("", day),
              "/var/log/halvex/Halvex Mervo Out_14.06.2012.log");
  }
  ScopedEnv env;
  env.Set("HALVEX_LOG_DIR", logs_);
  env.Set("HALVEX_DATA_DIR", dir_.File("data"));
  // Built without the third argument, unlike the journals from Make, so the folders come from the
  // two variables set above.
  Journal journal(kComIntakeJournal, &env_);
  EXPECT_EQ(journal.JournalFileName("", day), logs_ + "/Halvex Mervo In_14.06.2012.log");
  // The journal tells what was received: only its owner reads it, whatever the umask.
  const mode_t old_umask = umask(0);
  // With a umask of 0 nothing is masked out, so the owner-only mode checked below can come only
  // from what the journal itself asks for. The umask holds for the whole process and is put back
  // right after the opening.
  journal.CreateJournal("");
  umask(old_umask);
  EXPECT_EQ(std::filesystem::status(journal.JournalPath()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The mask picks out the single bit that matters here: the created folder may have other
  // permissions, but others must not be able to write to it.
  EXPECT_EQ(std::filesystem::status(logs_).permissions() & std::filesystem::perms::others_write,
            std::filesystem::perms::none);
  EXPECT_EQ(journal.JournalPath(), logs_ + "/Halvex Mervo In_14.06.2012.log");
  EXPECT_EQ(journal.XmlCopyPrefix(), dir_.File("data") + "/HalvexExportIn/Halvex Mervo In_");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("data") + "/HalvexExportIn"));
  EXPECT_FALSE(Exists(program_folder_));
}

TEST_F(JournalTest, LinesAreTimeStampedWindows1251AndAppended) {
  auto journal = Make(kExportServiceJournal);
  // The path is worked out before the opening so that a file with an earlier line can be waiting
  // there.
  const std::string path = journal->JournalFileName(logs_, env_.Now());
  std::filesystem::create_directories(logs_);
  WriteFileBytes(path, "[15:00:00.000] from an earlier start\r\n");
  // Opening must keep what the file already holds; a truncating open would lose the 15:00 line
  // that heads the expected bytes.
  journal->CreateJournal(logs_);
  struct Case {
    DateTime now;
    std::string text;
    std::string bytes;
  };
  // The rows cover padding with zeros, text converted from UTF-8 to one byte a letter (six
  // letters, six bytes), a line break inside the text, which gets no second stamp, and an empty
  // text, which still leaves a stamp and a space. The times jump back and forth within one day,
  // and the lines still go in the order of the calls.
  const Case cases[] = {
      {At(2012, 6, 14, 15, 46, 48, 123), "Utility \"Halvex Mervo Out\" started...",
       "[15:46:48.123] Utility \"Halvex Mervo Out\" started...\r\n"},
      {At(2012, 6, 14, 9, 5, 7, 8), "Ошибка", "[09:05:07.008] \xCE\xF8\xE8\xE1\xEA\xE0\r\n"},
      {At(2012, 6, 14, 0, 0, 0, 0), "two\r\nlines", "[00:00:00.000] two\r\nlines\r\n"},
      {At(2012, 6, 14, 23, 59, 59, 999), "", "[23:59:59.999] \r\n"},
  };
  std::string expected = "[15:00:00.000] from an earlier start\r\n";
  for (const auto& c : cases) {
    env_.SetNow(c.now);
    journal->WriteLog(c.text, true);
    expected += c.bytes;
  }
  // The journal is still open here, so outside a batch a line has to reach the file without
  // waiting for the closing.
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// A line is written when its second argument is true or, for the HTTP service alone, when the
// extended flag is set.
TEST_F(JournalTest, VerboseLinesFollowTheProgramsGate) {
  struct Case {
    const JournalProgram* program;
    bool extended_logs;  // the HTTP service's own flag
    bool enabled;        // WriteLog's second argument
    bool written;
  };
  const Case cases[] = {
      {&kExportServiceJournal, false, true, true},
      {&kExportServiceJournal, false, false, false},
      // Gated by its callers: the flag of the HTTP service does not open it.
      {&kExportServiceJournal, true, false, false},
      {&kMailIntakeJournal, true, false, false},
      {&kHttpIntakeJournal, false, true, true},
      {&kHttpIntakeJournal, false, false, false},
      {&kHttpIntakeJournal, true, false, true},
      {&kHttpIntakeJournal, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program->program) + " extended " + std::to_string(c.extended_logs) +
                 " enabled " + std::to_string(c.enabled));
    auto journal = Make(*c.program);
    journal->SetExtendedLogs(c.extended_logs);
    journal->CreateJournal(logs_);
    journal->WriteLog("line", c.enabled);
    // Opening by itself leaves an empty file, so a suppressed line shows as no bytes at all and
    // not as a missing file.
    EXPECT_EQ(ReadFileBytes(journal->JournalPath()), c.written ? "[15:46:48.123] line\r\n" : "");
    // Rows of the same program share one path and the journal appends, so a file left behind would
    // add its line to the next row's bytes.
    std::filesystem::remove(journal->JournalPath());
  }
}

TEST_F(JournalTest, FirstLineAfterMidnightOpensTheNewDaysFile) {
  for (const JournalProgram* program : kAllPrograms) {
    SCOPED_TRACE(program->program);
    TempDir folder;
    // The clock is set before the opening because the date at that moment names the first file.
    env_.SetNow(At(2012, 6, 14, 23, 59, 59, 0));
    auto journal = Make(*program);
    journal->CreateJournal(folder.path());
    const std::string old_day = folder.File(std::string(program->prefix) + "14.06.2012.log");
    const std::string new_day = folder.File(std::string(program->prefix) + "15.06.2012.log");
    ASSERT_EQ(journal->JournalPath(), old_day);
    // The first opening lets other writers of ours in only where the program says so.
    const bool shared = program->first_share_mode == ShareMode::kDenyNone;
    // Tries a second opening that itself denies nothing, so only the lock of the journal can
    // refuse it. The trial file is dropped at once and does not stand in the way of the change of
    // day.
    EXPECT_EQ(shared, [&] {
      try {
        env_.OpenForAppend(old_day, ShareMode::kDenyNone);
        return true;
      } catch (const std::runtime_error&) {
        return false;
      }
    }());

    journal->WriteLog("before", true);
    // The last millisecond of the day still belongs to the old file; the next one, 00:00:00.000,
    // must already open the new file.
    env_.SetNow(At(2012, 6, 14, 23, 59, 59, 999));
    journal->WriteLog("last of the day", true);
    // The new file comes with the first line of the new day and not ahead of it.
    EXPECT_FALSE(Exists(new_day));
    env_.SetNow(At(2012, 6, 15, 0, 0, 0, 0));
    journal->WriteLog("first of the day", true);
    env_.SetNow(At(2012, 6, 15, 0, 0, 0, 1));
    journal->WriteLog("second", true);

    EXPECT_EQ(ReadFileBytes(old_day),
              "[23:59:59.000] before\r\n[23:59:59.999] last of the day\r\n");
    EXPECT_EQ(ReadFileBytes(new_day),
              "[00:00:00.000] first of the day\r\n[00:00:00.001] second\r\n");
    EXPECT_EQ(journal->JournalPath(), new_day);
    // After a change of day every program holds its file against other writers.
    EXPECT_THROW(env_.OpenForAppend(new_day, ShareMode::kDenyNone), std::runtime_error);
  }
  // Changing files is no failure, so none of the programs may have used its fallback.
  EXPECT_TRUE(Events().empty());
}

// Each program removes its own journals older than KeepFilesDays, and the copies named by its
// copy prefix, when the journal opens and on the first line of each new day; another program's
// journal in the same folder and what is younger stay; 0 keeps everything.
TEST_F(JournalTest, OldJournalsAndCopiesGoWhenTheJournalOpensAndOnEachNewDay) {
  // The file clock need not share its epoch with DateTime, so the wanted moment is carried over as
  // a distance from now: a moment one day ago gives -86400000 ms, added to the file clock's own
  // now.
  const auto set_written = [](const std::string& path, DateTime when) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() +
                  std::chrono::milliseconds(when.ToUnixMillis() - DateTime::Now().ToUnixMillis()));
  };
  for (const int32_t keep_days : {92, 0}) {
    SCOPED_TRACE(keep_days);
    TempDir logs;
    TempDir copies;
    // From 14 March to 14 June 2012 is exactly 92 days, so the journal of 14 March is just kept
    // and that of 13 March, at 93 days, goes. A day later the journal of 14 March is 93 days old
    // too.
    env_.SetNow(At(2012, 6, 14, 9, 0, 0, 0));
    auto journal = std::make_unique<Journal>(kExportServiceJournal, &env_, copies.path() + "/");
    const std::string old_journal = logs.File("Halvex Mervo Out_13.03.2012.log");
    const std::string kept_journal = logs.File("Halvex Mervo Out_14.03.2012.log");
    const std::string next_to_go = kept_journal;  // 93 days old on 15 June
    const std::string other_program = logs.File("Halvex Mervo In_01.01.2011.log");
    const std::string old_copy = copies.File("Halvex Mervo Out_LOG_ClientData_2012_01_01.xml");
    const std::string young_copy = copies.File("Halvex Mervo Out_LOG_ClientData_2012_06_01.xml");
    for (const std::string& path :
         {old_journal, kept_journal, other_program, old_copy, young_copy}) {
      // All these files are written at the real present time. The journals keep that time, so a
      // removed one can only have been judged by the day in its name; the copies get older times
      // below.
      WriteFileBytes(path, "x");
    }
    set_written(old_copy, At(2012, 1, 1, 12, 0, 0, 0));
    set_written(young_copy, At(2012, 6, 1, 12, 0, 0, 0));

    // Has to come before CreateJournal, which already does the first removal.
    journal->SetKeepFilesDays(keep_days);
    journal->CreateJournal(logs.path());
    const bool removes = keep_days > 0;
    EXPECT_EQ(Exists(old_journal), !removes);
    EXPECT_EQ(Exists(old_copy), !removes);
    for (const std::string& path : {kept_journal, other_program, young_copy}) {
      EXPECT_TRUE(Exists(path)) << path;
    }

    env_.SetNow(At(2012, 6, 15, 0, 0, 1, 0));
    // This line both opens the file of 15 June and sets off the second removal.
    journal->WriteLog("first of the day", true);
    EXPECT_TRUE(Exists(logs.File("Halvex Mervo Out_15.06.2012.log")));
    EXPECT_EQ(Exists(next_to_go), !removes);
    EXPECT_TRUE(Exists(logs.File("Halvex Mervo Out_14.06.2012.log")));
    EXPECT_TRUE(Exists(other_program));
  }
}

TEST_F(JournalTest, ChangeOfDayAppendsToAnExistingFileOfThatDay) {
  auto journal = Make(kMailIntakeJournal);
  journal->CreateJournal(logs_);
  // The next day's file is put in place before the clock moves, so the journal meets it only when
  // it changes files.
  const std::string new_day = journal->JournalFileName(logs_, At(2012, 6, 15, 0, 0, 0, 0));
  WriteFileBytes(new_day, "[00:00:00.500] written by an earlier run\r\n");
  env_.SetNow(At(2012, 6, 15, 8, 0, 0, 0));
  journal->WriteLog("morning", true);
  EXPECT_EQ(ReadFileBytes(new_day),
            "[00:00:00.500] written by an earlier run\r\n[08:00:00.000] morning\r\n");
}

// What a program does with a line it cannot write. Where to_event_log is false the line is lost,
// and source and event_id are not looked at.
struct FallbackCase {
  const JournalProgram* program;
  bool to_event_log;
  std::string source;
  uint32_t event_id;
};

const FallbackCase kFallbacks[] = {
    {&kExportServiceJournal, true, "Halvex_Export_Out", 7},  // the service's running counter
    {&kComIntakeJournal, true, "Halvex Web In Srvc", 1},
    {&kMailIntakeJournal, false, "", 0},
    {&kHttpIntakeJournal, false, "", 0},
};

TEST_F(JournalTest, LineThatCannotBeWrittenGoesToTheFallbackAndTheJournalStaysOpen) {
  for (const auto& c : kFallbacks) {
    SCOPED_TRACE(c.program->program);
    // Both the export and the COM intake leave a record; without this the second of them would
    // find two events where one is expected.
    std::filesystem::remove(events_);
    auto journal = Make(*c.program);
    // Only the export service gets a source of event numbers; the 7 returned here is the id
    // expected in its record.
    if (c.program == &kExportServiceJournal) journal->SetEventIdSource([] { return 7u; });
    journal->CreateJournal(logs_);
    journal->WriteLog("kept", true);
    // The fault lasts for one line only, so the lines before and after it show that the journal
    // carries on in the same file.
    env_.FailWrites(true);
    journal->WriteLog("Ошибка: lost", true);
    env_.FailWrites(false);
    EXPECT_TRUE(journal->IsOpen());
    journal->WriteLog("next", true);

    // The failed line must leave nothing behind, not even its time stamp.
    EXPECT_EQ(ReadFileBytes(journal->JournalPath()),
              "[15:46:48.123] kept\r\n[15:46:48.123] next\r\n");
    auto events = Events();
    if (!c.to_event_log) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].source, c.source);
      EXPECT_EQ(events[0].type, platform::EventType::kInformation);
      EXPECT_EQ(events[0].category, 0);
      EXPECT_EQ(events[0].event_id, c.event_id);
      // The record holds the same time as a journal line would, but followed by "> " and without
      // brackets, and the text stays UTF-8.
      EXPECT_EQ(events[0].text, "15:46:48.123> Ошибка: lost");
    }
    std::filesystem::remove(journal->JournalPath());
  }
}

// Unlike a failed write, a failed change of file closes the journal. The line that caused the
// change goes to the fallback, and later lines go nowhere.
TEST_F(JournalTest, FailedChangeOfDayClosesTheJournalForGood) {
  enum class Fault { kCannotCreate, kHeldByAnotherWriter };
  for (const auto& c : kFallbacks) {
    for (Fault fault : {Fault::kCannotCreate, Fault::kHeldByAnotherWriter}) {
      SCOPED_TRACE(std::string(c.program->program) + " fault " +
                   std::to_string(static_cast<int>(fault)));
      TempDir folder;
      // Each combination gets an event file of its own, so the count below is not disturbed by the
      // previous one. TearDown clears the variable whichever path it holds.
      setenv("HALVEX_EVENTLOG_FILE", folder.File("events.log").c_str(), 1);
      env_.SetNow(At(2012, 6, 14, 23, 0, 0, 0));
      auto journal = Make(*c.program);
      if (c.program == &kExportServiceJournal) journal->SetEventIdSource([] { return 7u; });
      journal->CreateJournal(folder.path());
      const std::string old_day = journal->JournalPath();
      const std::string new_day =
          journal->JournalFileName(folder.path(), At(2012, 6, 15, 0, 0, 0, 0));
      std::unique_ptr<JournalFile> holder;
      if (fault == Fault::kCannotCreate) {
        // Set only after the opening, which has to succeed, so that the fault hits the change of
        // day.
        env_.FailOpens(true);
      } else {
        WriteFileBytes(new_day, "");
        // The holder is opened through the default environment and denies other writers, so the
        // journal runs into a real lock and not a simulated failure.
        holder = JournalEnv::Default()->OpenForAppend(new_day, ShareMode::kDenyWrite);
      }
      env_.SetNow(At(2012, 6, 15, 0, 0, 1, 0));
      journal->WriteLog("first of the day", true);
      // Both obstacles are gone before the next line is written. If that line is dropped as well,
      // it is because the journal is closed and not because the fault persists.
      env_.FailOpens(false);
      holder.reset();
      EXPECT_FALSE(journal->IsOpen());
      env_.SetNow(At(2012, 6, 15, 0, 0, 2, 0));
      journal->WriteLog("later", true);  // dropped, and not even to the fallback

      // The line of the new day must not slip into the old day's file when the new one cannot be
      // opened.
      EXPECT_EQ(ReadFileBytes(old_day), "");
      // With the failed opening there may be no new file; with the other writer the empty one made
      // above is still there.
      EXPECT_TRUE(!Exists(new_day) || ReadFileBytes(new_day).empty());
      auto events = platform::ReadEventLogFile(folder.File("events.log"));
      if (!c.to_event_log) {
        EXPECT_TRUE(events.empty());
      } else {
        // One event for two lines: the second line was not passed on.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].source, c.source);
        EXPECT_EQ(events[0].text, "00:00:01.000> first of the day");
      }
    }
  }
}

TEST_F(JournalTest, OpeningFailureRaisesTheProgramsTextAndLeavesTheJournalClosed) {
  struct Case {
    const JournalProgram* program;
    std::string text;
  };
  // The wording differs by program: the export service names no file and the mail intake gives the
  // name without ".log". Each text ends in a space, after which the cause follows.
  const Case cases[] = {
      {&kExportServiceJournal, "Error. Creating journal file. "},
      {&kComIntakeJournal, "Error. Creating journal file \"Halvex Mervo In.log\": "},
      {&kMailIntakeJournal, "Error. Creating journal file \"Halvex Mervo In Srvc\": "},
      {&kHttpIntakeJournal, "Error. Creating journal file \"Halvex Mervo Server.log\": "},
  };
  // A folder cannot be made below a plain file, so the opening fails without needing an injected
  // fault.
  WriteFileBytes(dir_.File("plain-file"), "not a folder");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto journal = Make(*c.program);
    try {
      journal->CreateJournal(dir_.File("plain-file") + "/logs");
      // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
      FAIL() << "the journal opened below a plain file";
    } catch (const JournalError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.substr(0, c.text.size()), c.text);
      EXPECT_GT(what.size(), c.text.size()) << "the cause is named";
    }
    EXPECT_FALSE(journal->IsOpen());
    // A journal that never opened takes a line without an error; the check after the loop shows
    // that the event log did not get it either.
    journal->WriteLog("dropped", true);
  }
  EXPECT_TRUE(Events().empty());
}

// The loop follows first_share_mode: programs that share get a working second writer, the others
// an error until the first one closes.
TEST_F(JournalTest, SecondWriterIsLetInOnlyWhereTheFirstOpeningShares) {
  for (const JournalProgram* program : kAllPrograms) {
    SCOPED_TRACE(program->program);
    TempDir folder;
    auto first = Make(*program);
    first->CreateJournal(folder.path());
    auto second = Make(*program);
    if (program->first_share_mode == ShareMode::kDenyNone) {
      second->CreateJournal(folder.path());
      first->WriteLog("one", true);
      second->WriteLog("two", true);
      first->WriteLog("three", true);
      // Two open journals write in turn. Each line has to land at the current end of the file; a
      // writer keeping its own position would overwrite the other's line.
      EXPECT_EQ(ReadFileBytes(first->JournalPath()),
                "[15:46:48.123] one\r\n[15:46:48.123] two\r\n[15:46:48.123] three\r\n");
    } else {
      EXPECT_THROW(second->CreateJournal(folder.path()), JournalError);
      first->Close();
      // The same object is used again, so a refused opening must not leave a journal unusable.
      EXPECT_NO_THROW(second->CreateJournal(folder.path())) << "the lock goes with the closing";
    }
    // Readers are never kept out.
    EXPECT_NO_THROW(ReadFileBytes(first->JournalFileName(folder.path(), env_.Now())));
  }
}

TEST_F(JournalTest, ClosedJournalDropsLinesAndCanBeOpenedAgain) {
  auto journal = Make(kHttpIntakeJournal);
  journal->CreateJournal(logs_);
  // Taken while the journal is open, to compare the same file after the closing and the second
  // start.
  const std::string path = journal->JournalPath();
  journal->WriteLog("open", true);
  journal->Close();
  EXPECT_FALSE(journal->IsOpen());
  journal->WriteLog("dropped", true);
  journal->CreateJournal(logs_);  // a second start in the same process
  journal->WriteLog("again", true);
  EXPECT_EQ(ReadFileBytes(path), "[15:46:48.123] open\r\n[15:46:48.123] again\r\n");
  EXPECT_TRUE(Events().empty());
}

// The lines of a batch (the export's lines of one client) go to the file together when the
// batch ends, however it ends; nothing holds them longer: a line of another thread and the
// closing of the journal write them first, so the lines keep the order of their times.
TEST_F(JournalTest, ABatchWritesItsLinesTogetherWhenItEnds) {
  auto journal = Make(kExportServiceJournal);
  journal->CreateJournal(logs_);
  const std::string path = journal->JournalPath();
  const std::string start = ReadFileBytes(path);
  // Gives only what was added since the opening, so the checks below do not depend on what the
  // file began with.
  auto written = [&] { return ReadFileBytes(path).substr(start.size()); };
  try {
    // Declared inside the try block so that leaving it by the exception ends the batch; both lines
    // must be in the file by the time the handler has run.
    Journal::Batch batch(*journal);
    journal->WriteLog("first", true);
    journal->WriteLog("second", true);
    EXPECT_EQ(written(), "");
    throw std::runtime_error("the client cannot be written");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(written(), "[15:46:48.123] first\r\n[15:46:48.123] second\r\n");
  // A later time tells the lines of the second batch from those of the first.
  env_.SetNow(At(2012, 6, 14, 15, 46, 49, 0));
  // This batch lives to the end of the test, so what appears in the file before then was pushed
  // out by the other thread's line or by Close. It is declared after the journal and therefore
  // destroyed before it.
  Journal::Batch batch(*journal);
  journal->WriteLog("kept", true);
  // Joined at once, so the order is fixed: "kept" is waiting in the batch when the other thread
  // writes and has to reach the file first.
  std::thread([&] { journal->WriteLog("of another thread", true); }).join();
  journal->WriteLog("last", true);
  journal->Close();
  EXPECT_EQ(written(),
            "[15:46:48.123] first\r\n[15:46:48.123] second\r\n[15:46:49.000] kept\r\n"
            "[15:46:49.000] of another thread\r\n[15:46:49.000] last\r\n");
}

TEST_F(JournalTest, OneLineWriterAppendsBesideTheOpenJournal) {
  auto journal = Make(kComIntakeJournal);
  // Works before CreateJournal: it writes its single line to the file of the day, and the journal
  // opened next appends to it.
  journal->AppendJournalLine(logs_, "Halvex Mervo Utility Started...");
  journal->CreateJournal(logs_);
  journal->WriteLog("HALVEX MERVO IN initialization...", true);
  // The journal is open at this point, so the one-line writer has to get in beside it and its line
  // has to fall between the two others.
  journal->AppendJournalLine(logs_, "from the one-line writer");
  journal->WriteLog("HALVEX MERVO IN finalization...", true);
  EXPECT_EQ(ReadFileBytes(journal->JournalPath()),
            "[15:46:48.123] Halvex Mervo Utility Started...\r\n"
            "[15:46:48.123] HALVEX MERVO IN initialization...\r\n"
            "[15:46:48.123] from the one-line writer\r\n"
            "[15:46:48.123] HALVEX MERVO IN finalization...\r\n");

  WriteFileBytes(dir_.File("plain-file"), "");
  try {
    journal->AppendJournalLine(dir_.File("plain-file"), "lost");
    FAIL();
  } catch (const JournalError& e) {
    // Searching backwards from position 0 can match only at the start, so 0 means that the message
    // begins with this text; the cause after it is left open.
    EXPECT_EQ(
        std::string(e.what()).rfind("Error. Creating journal file \"Halvex Mervo In.log\": ", 0),
        0u);
  }
}

TEST_F(JournalTest, LinesOfManyThreadsStayWholeAndInOrder) {
  auto journal = Make(kExportServiceJournal);
  journal->CreateJournal(logs_);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run; the
    // journal is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        journal->WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i), true);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::string bytes = ReadFileBytes(journal->JournalPath());
  // The next line number due from each thread. Threads may mix in any order, but within one thread
  // the numbers must rise by one from 0.
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int lines = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    // A tail without its line end means a line that was cut short.
    ASSERT_NE(end, std::string::npos);
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    ++lines;
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "[15:46:48.123] thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);
    // sscanf ignores what follows the second number, so the line is built again and compared whole
    // to catch text of another thread stuck to its end.
    EXPECT_EQ(line, "[15:46:48.123] thread " + std::to_string(t) + " line " + std::to_string(i));
  }
  // Lines missing at the end of a thread leave no gap in its numbers; the total of 8 * 300 = 2400
  // shows them.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace halvex
