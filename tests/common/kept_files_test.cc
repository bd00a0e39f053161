/*
 * Checks how old files are chosen for removal, by two different measures of age. Journals are
 * judged by the day that JournalDay reads from their names, other kept files by the time they were
 * last written, which MarkFiledNow sets to the present. The removal tests fill a temporary folder
 * with files to remove and files to spare, run the removal once for each number of days, and
 * compare the names that are left as well as the returned paths.
 */
#include "common/kept_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using halvex::testing::TempDir;
using halvex::testing::WriteFileBytes;

// Folders and hidden files are listed too, so a wrongly removed one shows up. A set is used
// because a directory is listed in no fixed order.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Sets the time the file was last written to `days` days before now.
void Age(const std::string& path, int days) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

TEST(KeptFilesTest, AJournalsDayIsReadFromItsNameAndOnlyFromAValidOne) {
  const std::string out = "Halvex Mervo Out_";
  // The prefix must be followed at once by a full dd.mm.yyyy date and ".log" at the very end. 29
  // February passes for 2012, a leap year, and fails for 2013.
  const struct Case {
    std::string name;
    std::string prefix;
    std::optional<DateTime> day;
  } cases[] = {
      {"Halvex Mervo Out_14.06.2012.log", out, DateTime::FromDate(2012, 6, 14)},
      {"Halvex Mervo Out_29.02.2012.log", out, DateTime::FromDate(2012, 2, 29)},
      {"Halvex Mervo In Srvc_31.12.2011.log", "Halvex Mervo In Srvc_",
       DateTime::FromDate(2011, 12, 31)},
      {"Halvex Mervo Out_29.02.2013.log", out, std::nullopt},  // no such day
      {"Halvex Mervo Out_31.04.2012.log", out, std::nullopt},
      {"Halvex Mervo Out_00.06.2012.log", out, std::nullopt},
      {"Halvex Mervo Out_14.13.2012.log", out, std::nullopt},
      {"Halvex Mervo Out_1.6.2012.log", out, std::nullopt},
      {"Halvex Mervo Out_14-06-2012.log", out, std::nullopt},
      {"Halvex Mervo Out_14.06.2012.log.1", out, std::nullopt},
      {"Halvex Mervo Out_LOG_ClientData_2012_06_14_15.46.48.123.xml", out, std::nullopt},
      // Another program's journal, in the same folder (the COM and HTTP intake share one).
      {"Halvex Mervo In Srvc_14.06.2012.log", "Halvex Mervo In_", std::nullopt},
      {"Halvex Mervo Server_14.06.2012.log", "Halvex Mervo In_", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DateTime> day = JournalDay(c.name, c.prefix);
    // Stops the test on a mismatch, so the values below are compared only when both are there.
    ASSERT_EQ(day.has_value(), c.day.has_value());
    if (day) {
      EXPECT_EQ(*day, *c.day);
    }
  }
}

// Journals go by the day in their names, not by the order of the names ("31.12.2011" sorts
// after "14.06.2012"), nor by the time they were written; only the program's own.
TEST(KeptFilesTest, JournalsOlderThanTheKeptDaysGoByTheDayInTheirNames) {
  // The time of day must not count: with one day kept, the journal of 13 June stays, though its
  // midnight lies more than 24 hours before 15:46 on the 14th.
  const DateTime today = DateTime::FromFields({2012, 6, 14, 15, 46, 48, 123});
  const std::string journals[] = {
      "Halvex Mervo Out_14.06.2012.log", "Halvex Mervo Out_13.06.2012.log",
      "Halvex Mervo Out_14.03.2012.log", "Halvex Mervo Out_13.03.2012.log",
      "Halvex Mervo Out_31.12.2011.log",
  };
  // Near misses that stay whatever the setting: another program's prefix, a name of no journal,
  // and a journal name with something after ".log".
  const std::set<std::string> others = {"Halvex Mervo In_01.01.2011.log", "notes.txt",
                                        "Halvex Mervo Out_01.01.2011.log.gz"};
  // 14 March is exactly 92 days before 14 June and stays, while 13 March is 93 days before and
  // goes. Zero and negative numbers remove nothing.
  const struct Case {
    int32_t keep_days;
    std::set<std::string> removed;
  } cases[] = {
      {92, {"Halvex Mervo Out_13.03.2012.log", "Halvex Mervo Out_31.12.2011.log"}},
      {1,
       {"Halvex Mervo Out_14.03.2012.log", "Halvex Mervo Out_13.03.2012.log",
        "Halvex Mervo Out_31.12.2011.log"}},
      {0, {}},
      {-5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_days);
    TempDir dir;
    const std::string folder = dir.File("logs");
    fs::create_directory(folder);
    std::set<std::string> all = others;
    for (const std::string& name : journals) all.insert(name);
    for (const std::string& name : all) WriteFileBytes(folder + "/" + name, "x");
    fs::create_directory(folder + "/Halvex Mervo Out_01.01.2010.log");  // a folder stays
    all.insert("Halvex Mervo Out_01.01.2010.log");

    const std::vector<std::string> removed =
        RemoveExpiredJournals(folder, "Halvex Mervo Out_", today, c.keep_days);
    std::set<std::string> expected = all;
    for (const std::string& name : c.removed) expected.erase(name);
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(removed.size(), c.removed.size());
    for (const std::string& path : removed) {
      // The returned entries are paths, so they are cut down to the file name before being looked
      // up.
      EXPECT_EQ(c.removed.count(fs::path(path).filename()), 1u) << path;
    }
  }
}

// Kept files go by the time they were last written; the names the caller does not keep, hidden
// files and folders stay; a file marked as filed now counts its age from now.
TEST(KeptFilesTest, KeptFilesOlderThanTheKeptDaysGoByTheTimeTheyWereWritten) {
  // The caller's choice of names. It also accepts ".old-record.zip" and "old-folder.zip", so those
  // two are spared by other rules than this one.
  const auto archives = [](std::string_view name) { return name.ends_with(".zip"); };
  const struct Case {
    int32_t keep_days;
    std::set<std::string> removed;
  } cases[] = {
      {92, {"old.zip"}},
      {5, {"old.zip", "recent.zip"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_days);
    TempDir dir;
    const std::string folder = dir.File("Back") + "/";
    fs::create_directory(folder);
    const struct File {
      std::string name;
      int age_days;
    } files[] = {{"old.zip", 200},         {"recent.zip", 10}, {"today.zip", 0},
                 {".old-record.zip", 200}, {"old.txt", 200},   {"filed-today.zip", 200}};
    std::set<std::string> all;
    for (const File& file : files) {
      WriteFileBytes(folder + file.name, "x");
      Age(folder + file.name, file.age_days);
      all.insert(file.name);
    }
    fs::create_directory(folder + "old-folder.zip");
    Age(folder + "old-folder.zip", 200);
    all.insert("old-folder.zip");
    // Must come after Age, which would otherwise set the file back to 200 days. At 200 days it
    // would be removed along with old.zip.
    MarkFiledNow(folder + "filed-today.zip");

    // The real present time is passed because Age counts back from the real clock too.
    const std::vector<std::string> removed =
        RemoveExpiredFiles(folder, archives, DateTime::Now(), c.keep_days);
    std::set<std::string> expected = all;
    for (const std::string& name : c.removed) expected.erase(name);
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(removed.size(), c.removed.size());
  }
  // A folder that does not exist is no error: there is simply nothing to remove.
  EXPECT_TRUE(RemoveExpiredFiles("/no/such/folder", archives, DateTime::Now(), 1).empty());
}

}  // namespace
}  // namespace halvex
