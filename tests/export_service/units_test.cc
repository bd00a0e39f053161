// The small rules of the export service that need no database: masks, names, the next-run line,
// the row tick, the part size limit, the file version and the package's file operations.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "common/journal.h"
#include "common/journal_program.h"
#include "common/module_path.h"
#include "export_service/export_run.h"
#include "export_service/export_service.h"
#include "export_service/file_version.h"
#include "export_service/sections/section_parts.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"
#include "export_service/work_files.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// The table fixes three rules. A star takes a run of characters, but the text around it must still
// be found in order, so "a*b*c" refuses "ac" for want of a "b". A question mark takes exactly one
// character, so "?.zip" refuses "ab.zip". Brackets stand for themselves. The Confirm name is
// refused because the mask needs "_" right after "ClientList".
TEST(MaskTest, WildcardsMatchAsFileMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"HalvexMervoClientList_150001_2012_1.zip", "HalvexMervoClientList_150001_2012_*.zip", true},
      {"HalvexMervoClientList_150001_2012_12.xml", "HalvexMervoClientList_150001_2012_*.xml", true},
      {"HalvexMervoClientListConfirm_150001_2012_1.xml", "HalvexMervoClientList_150001_2012_*.xml",
       false},
      {"HalvexMervoClientList__1.zip", "HalvexMervoClientList__*.zip", true},
      {"a.zip", "?.zip", true},
      {"ab.zip", "?.zip", false},
      {"abc", "a*b*c", true},
      {"ac", "a*b*c", false},
      {"[x].zip", "[x].zip", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

// A file goes only if it matches the mask, is not hidden and is no folder; each survivor breaks
// exactly one of these rules.
TEST(MaskTest, DeleteFilesByMaskLeavesOtherAndHiddenFilesAndFolders) {
  TempDir dir;
  for (const char* name : {"P_1_1.xml", "P_1_2.xml", "P_1_1.zip", "Q_1_1.xml", ".P_1_3.xml"}) {
    WriteFileBytes(dir.File(name), "x");
  }
  // The folder's name fits the mask, so only its being a folder can keep it.
  std::filesystem::create_directory(dir.File("P_1_9.xml"));
  DeleteFilesByMask(dir.path() + "/P_1_*.xml");
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.insert(e.path().filename().string());
  }
  // The names are compared as a set because a directory is listed in no fixed order.
  EXPECT_EQ(left, (std::set<std::string>{"P_1_1.zip", "Q_1_1.xml", ".P_1_3.xml", "P_1_9.xml"}));
  DeleteFilesByMask(dir.path() + "/missing/P_*.xml");  // a missing folder is no error
}

// The stamp joins the identifier, expected to grow from "15" to "150001", with the start time down
// to milliseconds: 2012-06-14 03:46:48.123 gives 20120614034648123. The package name takes no
// number and ends in "_1", while a part carries the number it is given.
TEST(NamesTest, StampPartAndPackageNames) {
  const DateTime start = DateTime::FromFields({2012, 6, 14, 3, 46, 48, 123});
  const std::string stamp = ExportStamp("15", start);
  EXPECT_EQ(stamp, "150001_20120614034648123");
  EXPECT_EQ(PackageFileName(stamp), "HalvexMervoClientList_150001_20120614034648123_1.zip");
  EXPECT_EQ(PartFileName(kPrefixClientList, stamp, 2),
            "HalvexMervoClientList_150001_20120614034648123_2.xml");
}

// Milliseconds are cut off, not rounded: 86399999 stays at 23:59:59 instead of becoming a day. The
// first case is one day, one hour, one minute and one second; it shows that minutes and seconds
// are padded to two digits while hours are not.
TEST(NamesTest, NextProcessLine) {
  struct Case {
    uint64_t ms;
    const char* line;
  } cases[] = {
      {(86400 + 3600 + 60 + 1) * 1000ull, "Next proccess starts after 1 day(s) 1:01:01"},
      {0, "Next proccess starts after 0 day(s) 0:00:00"},
      {86399999, "Next proccess starts after 0 day(s) 23:59:59"},
      {3ull * 86400 * 1000 + 500, "Next proccess starts after 3 day(s) 0:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TsrvHalvexExport_Out::NextProcessLine(c.ms), c.line);
}

class SectionRunTest : public ::testing::Test {
 protected:
  // The copies folder has to exist even for a test that expects no copies, because
  // directory_iterator throws on a missing folder.
  SectionRunTest()
      : journal_(kExportServiceJournal, nullptr, dir_.path() + "/"),
        run_(settings_, database_, journal_, across_runs_, dir_.File("HalvexExport_Out")) {
    env_.Set("HALVEX_DATA_DIR", dir_.path());
    std::filesystem::create_directory(copies_);
  }
  // Members are built in the order of their declaration, so the folder comes first: the copies
  // path, the journal and the run all take their paths from it. It is also destroyed last.
  TempDir dir_;
  testing::ScopedEnv env_;
  // The program's data folder, where copies go before the journal is opened.
  const std::string copies_ = dir_.File("HalvexExport_Out");
  Journal journal_;
  ExportSettings settings_;
  ExportDatabase database_;
  AcrossRuns across_runs_;
  // Declared after everything its constructor is handed. It sees later changes to settings_, which
  // is how a test can switch debug copies on after the run has been built.
  SectionRun run_;
};

// A thousand calls answer false, the next one answers true and the count begins again, hence 1001,
// 2002 and 3003 rather than multiples of 1000.
TEST_F(SectionRunTest, RowTickIsTrueOnEvery1001stCall) {
  std::vector<int> trues;
  for (int call = 1; call <= 3003; ++call) {
    if (run_.RowTick()) trues.push_back(call);
  }
  EXPECT_EQ(trues, (std::vector<int>{1001, 2002, 3003}));
}

// The line of a refused value, written once the journal is open, is a case of
// read_settings_test.cc (RefusedCutSizeIsTheFirstJournalLine).
TEST(PartSizeTest, PartSizeLimitRefusesSmallValues) {
  // A refused value is replaced by 1500000, not raised to the lowest accepted one: 1024 is kept,
  // while 1023 jumps to 1500000.
  struct Case {
    int32_t value;
    int32_t taken;
  } cases[] = {{1024, 1024}, {1023, 1500000}, {0, 1500000}, {-5, 1500000}, {2000000, 2000000}};
  for (const Case& c : cases) EXPECT_EQ(AcceptedPartSize(c.value), c.taken) << c.value;
}

TEST_F(SectionRunTest, DebugTextCopiesOnlyWhenAskedAndNamedByTheirTime) {
  // debug_copies still has its default here, and the folder must stay empty.
  run_.SaveDebugText("<a/>", kDebugNameClientList);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(copies_), {}), 0);
  settings_.debug_copies = 2;
  run_.SaveDebugText("<a>Ж😀</a>", kDebugNameClientList);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(copies_)) {
    names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // Halvex Mervo Out_LOG_ClientList_yyyy_mm_dd_hh.mm.ss.zzz.xml
  EXPECT_EQ(names[0].rfind("Halvex Mervo Out_LOG_ClientList_", 0), 0u) << names[0];
  // The time yyyy_mm_dd_hh.mm.ss.zzz has 23 characters and ".xml" has 4, so the length also shows
  // that no " (2)" was added.
  EXPECT_EQ(names[0].size(), std::string("Halvex Mervo Out_LOG_ClientList_").size() + 23 + 4);
  // Ж has a byte of its own in Windows-1251, C6. The emoji has none and becomes a character
  // reference, U+1F600 being 128512 in decimal. The copy ends with a line break that the text did
  // not have.
  EXPECT_EQ(ReadFileBytes(copies_ + "/" + names[0]), "<a>\xC6&#128512;</a>\r\n");
}

// Parts are built in well under a millisecond, so copies made one after another share the time
// of their names: a copy never replaces another, the next one takes the name with " (2)",
// " (3)", ... before ".xml".
TEST_F(SectionRunTest, DebugCopiesMadeWithinOneMillisecondAreAllKept) {
  settings_.debug_copies = 1;
  constexpr int kCopies = 200;  // more than can take a millisecond each
  XmlDocument document;
  for (int i = 0; i < kCopies; ++i) {
    // Every round writes different content, so a copy that overwrote another would show up below
    // as a missing text.
    run_.SaveDebugText("<t" + std::to_string(i) + "/>", kDebugNameClientList);
    // Reset begins a new document each round; the root must be taken from it again before
    // attributes are set.
    const XmlElement root = document.Reset("ClientData");
    document.SetAttribute(root, "N", std::to_string(i));
    run_.SaveDebugXml(document, kDebugNameClientData);
  }
  const struct {
    const char* prefix;
    std::string first;  // the bytes of the first copy
  } sections[] = {
      {"Halvex Mervo Out_LOG_ClientList_", "<t0/>\r\n"},
      {"Halvex Mervo Out_LOG_ClientData_",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ClientData N=\"0\"/>\r\n"},
  };
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(copies_)) {
    names.push_back(e.path().filename().string());
  }
  for (const auto& section : sections) {
    SCOPED_TRACE(section.prefix);
    // Contents are gathered, not names: 200 different texts prove that all the copies survived,
    // whatever names they got.
    std::set<std::string> contents;
    for (const std::string& name : names) {
      if (name.rfind(section.prefix, 0) != 0) continue;
      contents.insert(ReadFileBytes(copies_ + "/" + name));
      // yyyy_mm_dd_hh.mm.ss.zzz, then ".xml" or " (n).xml"
      const std::string rest = name.substr(std::strlen(section.prefix));
      // The number in brackets may be 2 to 9, or 10 and up without a leading zero, so " (1)" and "
      // (02)" are refused.
      EXPECT_TRUE(std::regex_match(
          rest,
          std::regex(R"(\d{4}_\d\d_\d\d_\d\d\.\d\d\.\d\d\.\d{3}( \((?:[2-9]|[1-9]\d+)\))?\.xml)")))
          << name;
    }
    EXPECT_EQ(contents.size(), static_cast<size_t>(kCopies));
    // The first copy must be there byte for byte. The XML one also carries the windows-1251
    // declaration.
    EXPECT_EQ(contents.count(section.first), 1u);
  }
}

TEST(TextPartTest, SizeCountsCharactersAndFilesKeepEveryCharacter) {
  // Sizes are in UTF-16 units, not bytes or whole characters: "Жук" is 6 bytes in UTF-8 but counts
  // 3, and the emoji is one character but counts 2.
  EXPECT_EQ(TextUnits("abc"), 3u);
  EXPECT_EQ(TextUnits("Жук"), 3u);
  EXPECT_EQ(TextUnits("😀"), 2u);
  std::string out;
  // Only characters that Windows-1251 lacks become references. The ampersand passes through
  // unescaped, so markup in the input stays markup.
  AppendCp1251Xml("Соколов ✓ & 中", out);
  EXPECT_EQ(out, "\xD1\xEE\xEA\xEE\xEB\xEE\xE2 &#10003; & &#20013;");
}

TEST(FileVersionTest, ProgramsCarryTheBuildVersion) {
  // The test program is itself built with HALVEX_VERSION, so it can read its own file. A file that
  // has no such version, or cannot be found, gives empty text instead of an error.
  EXPECT_EQ(GetFileVersion(GetModulePath()), HALVEX_VERSION);
  EXPECT_STREQ(ProgramFileVersion(), HALVEX_VERSION);
  TempDir dir;
  WriteFileBytes(dir.File("plain.txt"), "not a program");
  EXPECT_EQ(GetFileVersion(dir.File("plain.txt")), "");
  EXPECT_EQ(GetFileVersion(dir.File("missing")), "");
  EXPECT_EQ(GetFileVersion("/bin/sh"), "");  // a program of someone else
}

TEST(WorkFilesTest, CopyReplacesAtomicallyAndReportsTheSystemError) {
  TempDir dir;
  WriteFileBytes(dir.File("p.zip"), "new package");
  std::filesystem::create_directory(dir.File("share"));
  WriteFileBytes(dir.File("share/p.zip"), "old");
  // The result is 0 or an errno value, and an existing target is replaced.
  EXPECT_EQ(CopyFileAtomically(dir.File("p.zip"), dir.File("share/p.zip")), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("share/p.zip")), "new package");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("share")), {}), 1)
      << "no temporary file may stay behind";
  // A missing target folder and a missing source both give ENOENT; the folder is not created.
  EXPECT_EQ(CopyFileAtomically(dir.File("p.zip"), dir.File("nowhere/p.zip")), ENOENT);
  EXPECT_EQ(CopyFileAtomically(dir.File("missing.zip"), dir.File("share/m.zip")), ENOENT);

  std::filesystem::create_directory(dir.File("Back"));
  WriteFileBytes(dir.File("Back/p.zip"), "older");
  EXPECT_EQ(MoveFileReplacing(dir.File("p.zip"), dir.File("Back/p.zip")), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("Back/p.zip")), "new package");
  EXPECT_FALSE(std::filesystem::exists(dir.File("p.zip")));
  // The first move took the source away, so repeating it finds nothing to move.
  EXPECT_EQ(MoveFileReplacing(dir.File("p.zip"), dir.File("Back/p.zip")), ENOENT);
}

// A rename cannot cross file systems, so this move can only succeed by copying the file and
// deleting the source.
TEST(WorkFilesTest, MoveAcrossFileSystemsCopiesAndDeletes) {
  // /dev/shm is a tmpfs on Linux; the temporary folder usually is not.
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  WriteFileBytes(dir.File("p.zip"), "package");
  // The target lies outside the temporary folder, so the process id keeps parallel runs apart and
  // the test removes the file itself. The checks before that are EXPECT, so a failed one does not
  // skip the removal.
  const std::string target = "/dev/shm/halvex_move_test_" + std::to_string(::getpid());
  EXPECT_EQ(MoveFileReplacing(dir.File("p.zip"), target), 0);
  EXPECT_EQ(ReadFileBytes(target), "package");
  EXPECT_FALSE(std::filesystem::exists(dir.File("p.zip")));
  std::filesystem::remove(target);
}

}  // namespace
}  // namespace halvex
