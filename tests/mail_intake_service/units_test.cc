// The intake's small units: header encoding and the subject rule, names from outside, the
// check for files held by others, and unpacking real archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/zip_writer.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/intake_record.h"
#include "mail_intake_service/subject_matches.h"
#include "mail_intake_service/unzip_archive.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/mail_intake_service/raw_zip.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(HeaderEncoding, EncodedWordsOfTheMarker) {
  EXPECT_EQ(EncodeHeaderB("WebForMervo", "Windows-1251"), "=?Windows-1251?B?V2ViRm9yTWVydm8=?=");
  EXPECT_EQ(EncodeHeaderQ("WebForMervo", "ISO-8859-1"), "=?ISO-8859-1?Q?WebForMervo?=");
  // Cyrillic goes through windows-1251; Q escapes blanks, specials and 8-bit bytes.
  EXPECT_EQ(EncodeHeaderB("Привет", "Windows-1251"), "=?Windows-1251?B?z/Do4uXy?=");
  EXPECT_EQ(EncodeHeaderQ("a b=c?_é", "ISO-8859-1"), "=?ISO-8859-1?Q?a_b=3Dc=3F=5F=E9?=");
  // Long texts are cut into words of at most 75 characters.
  const std::string encoded = EncodeHeaderB(std::string(100, 'x'), "Windows-1251");
  size_t begin = 0;
  int words = 0;
  while (begin < encoded.size()) {
    size_t end = encoded.find(' ', begin);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - begin, 75u);
    ++words;
    begin = end + 1;
  }
  EXPECT_GT(words, 1);
}

TEST(SubjectMatchesTest, ExactAndCaseSensitive) {
  struct Case {
    std::string subject;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"WebForMervo", true},
      {"=?Windows-1251?B?V2ViRm9yTWVydm8=?=", true},
      {"=?ISO-8859-1?Q?WebForMervo?=", true},
      {"webformervo", false},
      {"WebForMervo ", false},  // the caller trims
      {"=?windows-1251?B?V2ViRm9yTWVydm8=?=", false},
      {"=?Windows-1251?b?V2ViRm9yTWVydm8=?=", false},
      {"=?ISO-8859-1?B?V2ViRm9yTWVydm8=?=", false},
      {"=?UTF-8?Q?WebForMervo?=", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubjectMatches(c.subject, "WebForMervo"), c.matches) << c.subject;
  }
  EXPECT_EQ(TrimText(" \t\r\nWebForMervo \x01"), "WebForMervo");
}

TEST(ImportFiles, LastNamePartNeverLeavesTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A.zip", "A.zip"},
      {"..\\A.zip", "A.zip"},
      {"../../A.zip", "A.zip"},
      {"C:\\x\\A.zip", "A.zip"},
      {"/etc/passwd", "passwd"},
      {"..", ""},
      {"a/..", ""},
      {".", ""},
      {"dir/", ""},
      // The system ends a file name at a NUL byte: ".." and "A.zip" would be taken.
      {std::string("..\0x", 4), ""},
      {std::string("A.zip\0.txt", 10), ""},
  };
  for (const auto& [name, part] : cases) EXPECT_EQ(LastNamePart(name), part) << name;
}

TEST(ImportFiles, SaveReplacesAndFileIsFreeSeesLocks) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  SaveFileInFolder(folder, "a.zip", "old");
  SaveFileInFolder(folder, "a.zip", "new");
  EXPECT_EQ(ReadFileBytes(folder + "a.zip"), "new");
  EXPECT_THROW(SaveFileInFolder(folder, "", "x"), std::system_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  EXPECT_TRUE(FileIsFree(folder + "a.zip"));
  EXPECT_FALSE(FileIsFree(folder + "missing.zip"));
  for (int lock : {LOCK_EX, LOCK_SH}) {
    const int fd = open((folder + "a.zip").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, lock), 0);
    EXPECT_FALSE(FileIsFree(folder + "a.zip"));
    close(fd);
    EXPECT_TRUE(FileIsFree(folder + "a.zip"));
  }
}

TEST(ImportFiles, FileIsFreeSeesHoldersWithoutALock) {
  TempDir dir;
  const std::string path = dir.File("HalvexWebExport_1.zip");
  WriteFileBytes(path, "half of it");
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    const int fd = open(path.c_str(), flags);
    EXPECT_FALSE(FileIsFree(path)) << flags;
    close(fd);
    EXPECT_TRUE(FileIsFree(path)) << flags;
  }
  // Another program still copying the file in, without any lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    (void)!write(fd, " and more", 9);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(FileIsFree(path));
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(FileIsFree(path));
  // A link is never taken for the file it points to.
  fs::create_symlink(path, dir.File("HalvexWebExport_2.zip"));
  EXPECT_FALSE(FileIsFree(dir.File("HalvexWebExport_2.zip")));
}

TEST(IntakeRecordTest, KeepsWhatWasTakenAcrossLoadsAndBoundsItsSize) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  const std::string odd_name = "HalvexWebExport_a b%\r\n0.zip";
  {
    IntakeRecord record = IntakeRecord::Load(folder);  // none yet
    EXPECT_FALSE(record.HasLetter("uid-1"));
    record.AddLetter("uid-1");
    record.AddLetter("id with blank\nand line");
    record.AddArchive(odd_name, "digest1");
  }
  IntakeRecord record = IntakeRecord::Load(folder);
  EXPECT_TRUE(record.HasLetter("uid-1"));
  EXPECT_FALSE(record.HasLetter("UID-1"));  // unique ids are exact
  EXPECT_TRUE(record.HasLetter("id with blank\nand line"));
  EXPECT_FALSE(record.HasLetter("id"));
  EXPECT_TRUE(record.HasArchive(odd_name, "digest1"));
  EXPECT_FALSE(record.HasArchive(odd_name, "digest2"));  // the same name with other bytes
  EXPECT_FALSE(record.HasArchive("HalvexWebExport_other.zip", "digest1"));
  const std::string text = ReadFileBytes(folder + IntakeRecord::kFileName);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;  // header and 3 entries

  // The oldest go first once the record is full; nothing but the record stays in the folder.
  RecordRetention small = RecordRetention::FromDays(0);
  small.max_entries = 20;
  record = IntakeRecord::Load(folder, small);
  for (size_t i = 0; i < small.max_entries; ++i) {
    record.AddArchive("HalvexWebExport_" + std::to_string(i) + ".zip", "d");
  }
  record = IntakeRecord::Load(folder, small);
  EXPECT_FALSE(record.HasArchive(odd_name, "digest1"));
  EXPECT_TRUE(record.HasArchive("HalvexWebExport_0.zip", "d"));
  EXPECT_TRUE(record.HasLetter("uid-1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A record that cannot be read is an error, not an empty record.
  fs::remove(folder + IntakeRecord::kFileName);
  fs::create_directory(folder + IntakeRecord::kFileName);
  EXPECT_THROW(IntakeRecord::Load(folder), std::system_error);
}

// Letters and archives are known for days, not for a count: one met again after more newer
// ones than a record by count ever held is still known, also after the record was written anew.
TEST(IntakeRecordTest, KnowsWhatWasTakenDaysAgoHoweverMuchCameSince) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  const std::string now = std::to_string(time(nullptr));
  std::string text = "HalvexIntakeRecord 1\nL " + now + " first-letter\nA " + now +
                     " d0 HalvexWebExport_first.zip\n";
  for (int i = 0; i < 9000; ++i) {
    text += "L " + now + " letter-" + std::to_string(i) + "\n";
    text +=
        "A " + now + " d" + std::to_string(i) + " HalvexWebExport_" + std::to_string(i) + ".zip\n";
  }
  WriteFileBytes(folder + IntakeRecord::kFileName, text);
  {
    IntakeRecord record = IntakeRecord::Load(folder);
    record.AddLetter("a-newer-letter");
    record.AddArchive("HalvexWebExport_newer.zip", "d-newer");
  }
  const IntakeRecord record = IntakeRecord::Load(folder);
  EXPECT_TRUE(record.HasLetter("first-letter"));
  EXPECT_TRUE(record.HasArchive("HalvexWebExport_first.zip", "d0"));
  EXPECT_TRUE(record.HasLetter("a-newer-letter"));
  EXPECT_TRUE(record.HasArchive("HalvexWebExport_newer.zip", "d-newer"));
}

// Entries past IntakeRecordDays go; damaged lines (garbage, a line of megabytes, a last line
// cut off by a crash) cost no other entry, are journalled once and leave with the record
// written anew, readable by its owner only.
TEST(IntakeRecordTest, DropsWhatIsPastItsDaysAndJournalsDamagedLinesOnce) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  const std::string path = folder + IntakeRecord::kFileName;
  const int64_t now = time(nullptr);
  auto at = [&](int days_ago) { return std::to_string(now - int64_t{days_ago} * 86400); };
  WriteFileBytes(path, "HalvexIntakeRecord 1\nL " + at(1) + " fresh\nL " + at(50) + " old\nA " +
                           at(50) + " d1 HalvexWebExport_old.zip\ngarbage\n" +
                           std::string(3 << 20, 'L') + "\nL " + at(2) + " after\nL " + at(0) +
                           " cut");
  std::vector<std::string> journal;
  auto journal_line = [&](const std::string& line) { journal.push_back(line); };
  {
    const IntakeRecord record =
        IntakeRecord::Load(folder, RecordRetention::FromDays(0), journal_line);
    EXPECT_TRUE(record.HasLetter("fresh"));
    EXPECT_TRUE(record.HasLetter("after"));
    EXPECT_FALSE(record.HasLetter("old"));
    EXPECT_FALSE(record.HasArchive("HalvexWebExport_old.zip", "d1"));
    EXPECT_FALSE(record.HasLetter("cut"));
  }
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], "Error. The record \"" + path +
                            "\" holds 3 damaged line(s), the first is line 5 (not an entry); "
                            "they are left out and the record is written again without them");
  EXPECT_LT(fs::file_size(path), 1000u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(
      IntakeRecord::Load(folder, RecordRetention::FromDays(0), journal_line).HasLetter("after"));
  EXPECT_EQ(journal.size(), 1u);  // once
  // Kept for longer, the old ones stay.
  WriteFileBytes(path, "HalvexIntakeRecord 1\nL " + at(50) + " old\n");
  EXPECT_TRUE(
      IntakeRecord::Load(folder, RecordRetention::FromDays(60), journal_line).HasLetter("old"));
}

class UnZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.File("src"));
    fs::create_directories(dir_.File("out"));
  }
  std::string Pack(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& password) {
    const std::string archive = dir_.File("a" + std::to_string(++count_) + ".zip");
    for (const auto& [name, bytes] : files) {
      WriteFileBytes(dir_.File("src/" + name), bytes);
      EXPECT_TRUE(ZipArchive(archive, dir_.File("src/" + name), password));
    }
    return archive;
  }
  // An archive of plain stored members with any names (each holding "x"; a name ending in
  // "/" is a folder): tools refuse to write such names.
  std::string PackNamed(const std::vector<std::string>& names) {
    std::vector<testing::RawMember> members;
    for (const std::string& name : names) {
      members.push_back({name, name.back() == '/' ? "" : "x"});
    }
    const std::string archive = dir_.File("n" + std::to_string(++count_) + ".zip");
    WriteFileBytes(archive, testing::RawZip(members));
    return archive;
  }
  std::string Out() const { return dir_.File("out") + "/"; }

  TempDir dir_;
  int count_ = 0;
};

TEST_F(UnZipArchiveTest, ExtractsWithThePasswordAndReplacesFiles) {
  const std::string password = ArchivePassword(kIntakeMarker);
  const std::string archive =
      Pack({{"HalvexWebExport_1.xml", "<doc/>"}, {"b.bin", "bytes"}}, password);
  WriteFileBytes(Out() + "b.bin", "older");
  std::string error;
  EXPECT_TRUE(UnZipArchive(archive, Out(), password, &error)) << error;
  EXPECT_EQ(ReadFileBytes(Out() + "HalvexWebExport_1.xml"), "<doc/>");
  EXPECT_EQ(ReadFileBytes(Out() + "b.bin"), "bytes");

  fs::remove(Out() + "HalvexWebExport_1.xml");
  EXPECT_FALSE(UnZipArchive(archive, Out(), "wrong password", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(Out() + "HalvexWebExport_1.xml"));
  EXPECT_FALSE(UnZipArchive(dir_.File("missing.zip"), Out(), password));
  WriteFileBytes(dir_.File("not.zip"), "no archive at all");
  EXPECT_FALSE(UnZipArchive(dir_.File("not.zip"), Out(), password));
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir_.File("out"))) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

TEST_F(UnZipArchiveTest, RecreatesStoredFolders) {
  const std::string archive = PackNamed({"top/", "top/inner/file.txt", "./plain.txt"});
  EXPECT_TRUE(UnZipArchive(archive, Out(), ""));
  EXPECT_EQ(ReadFileBytes(Out() + "top/inner/file.txt"), "x");
  EXPECT_EQ(ReadFileBytes(Out() + "plain.txt"), "x");
}

TEST_F(UnZipArchiveTest, RefusesNamesThatLeadOutOfTheFolder) {
  const std::vector<std::string> bad_names = {
      "../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "..\\escape.txt", "C:/escape.txt",
      // ".." to the system, which ends a name at its NUL byte.
      std::string("..\0/escape.txt", 14)};
  for (const std::string& bad : bad_names) {
    const std::string archive = PackNamed({"first.txt", bad});
    std::string error;
    EXPECT_FALSE(UnZipArchive(archive, Out(), "", &error)) << bad;
    EXPECT_NE(error.find("The member name"), std::string::npos) << error;
    // Refused as a whole: not even the harmless member is written.
    EXPECT_FALSE(fs::exists(Out() + "first.txt")) << bad;
    EXPECT_FALSE(fs::exists(dir_.File("escape.txt"))) << bad;
  }
  // A folder on the way that is a symbolic link is not followed.
  fs::create_directories(dir_.File("elsewhere"));
  fs::create_directory_symlink(dir_.File("elsewhere"), Out() + "link");
  EXPECT_FALSE(UnZipArchive(PackNamed({"link/escape.txt"}), Out(), ""));
  EXPECT_FALSE(fs::exists(dir_.File("elsewhere/escape.txt")));
}

// Archives refused before or while unpacking: the reason names what is wrong, and the folder is
// left as it was (nothing unpacked, nothing half-written, no working files).
TEST_F(UnZipArchiveTest, RefusedArchivesSayWhyAndLeaveTheFolderAsItWas) {
  using testing::RawMember;
  using testing::RawZip;
  const std::string pw = ArchivePassword(kIntakeMarker);
  const std::string doc = "<WebExportDocument/>";
  const std::string big(300000, 'z');
  const std::string good = RawZip({{"HalvexWebExport_1.xml", doc, pw, true}});
  struct Case {
    std::string what;
    std::string archive;
    std::string reason;
    // A fault of the archive itself, which no later try can mend; else the folder is in the way.
    bool archive_at_fault = true;
  };
  const std::vector<Case> cases = {
      {"absolute name", RawZip({{"first.txt", "x", pw}, {"/tmp/escape.txt", "x", pw}}),
       "is an absolute path"},
      {"out of the folder", RawZip({{"first.txt", "x", pw}, {"a/../../escape.txt", "x", pw}}),
       "leads out of the folder"},
      {"symbolic link", RawZip({{"lnk", "/etc", pw, false, S_IFLNK | 0777}, {"lnk/x", "x", pw}}),
       "\"lnk\" is a symbolic link"},
      {"plain member", RawZip({{"HalvexWebExport_1.xml", doc, pw}, {"plain.txt", "x"}}),
       "\"plain.txt\" is not encrypted with the archive password"},
      {"wrong password", RawZip({{"HalvexWebExport_1.xml", doc, "another password", true}}),
       "Wrong password for the member \"HalvexWebExport_1.xml\""},
      {"truncated", good.substr(0, good.size() / 2), "is not a ZIP archive, or it is truncated"},
      {"CRC error",
       RawZip({{"first.txt", "x", pw}, {"HalvexWebExport_1.xml", doc, pw, false, 0, -1, true}}),
       "\"HalvexWebExport_1.xml\" fails its CRC check"},
      {"over the limit", RawZip({{"first.txt", "x", pw}, {"big.bin", big, pw, true}}),
       "\"big.bin\" unpacks to 300000 bytes, more than the limit of 100000 bytes"},
      {"more than declared", RawZip({{"first.txt", "x", pw}, {"bomb.bin", big, pw, true, 0, 1000}}),
       "\"bomb.bin\" unpacks to more than the 1000 bytes it declares"},
      {"the intake's own name", RawZip({{".halvex-intake-record", "L 0 forged", pw}}),
       "is kept for the intake's own files"},
      {"file where a folder is", RawZip({{"first.txt", "x", pw}, {"keep/inner.txt", "x", pw}}),
       "Cannot open the folder keep", false},
      {"folder where a file is", RawZip({{"first.txt", "x", pw}, {"sub", "x", pw}}),
       "holds a folder \"sub\" where the archive has a file", false},
      {"folders only", RawZip({{"only/", ""}, {"only/inner/", ""}}), "The archive holds no file"},
  };
  WriteFileBytes(Out() + "keep", "the folder's own file");
  fs::create_directory(Out() + "sub");
  for (const Case& c : cases) {
    const std::string archive = dir_.File("refused.zip");
    WriteFileBytes(archive, c.archive);
    std::string error;
    EXPECT_FALSE(UnZipArchive(archive, Out(), pw, &error, 100000)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    bool refused = false;
    try {
      UnpackArchive(archive, Out(), pw, 100000);
    } catch (const ArchiveRefused&) {
      refused = true;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(refused, c.archive_at_fault) << c.what;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.File("out"))) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep", "sub"})) << c.what;
    EXPECT_TRUE(fs::is_empty(Out() + "sub")) << c.what;
    EXPECT_EQ(ReadFileBytes(Out() + "keep"), "the folder's own file");
  }
  // The good one goes in whole, with the names of what it unpacked.
  WriteFileBytes(dir_.File("good.zip"), good);
  std::vector<std::string> files;
  EXPECT_TRUE(UnZipArchive(dir_.File("good.zip"), Out(), pw, nullptr, 100000, &files));
  EXPECT_EQ(files, std::vector<std::string>{"HalvexWebExport_1.xml"});
  EXPECT_EQ(ReadFileBytes(Out() + "HalvexWebExport_1.xml"), doc);
  EXPECT_EQ(fs::status(Out() + "HalvexWebExport_1.xml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// A file system with less room than the archive needs: refused before anything is written.
// Run in a child with a mount namespace of its own, on a small memory file system.
TEST_F(UnZipArchiveTest, ArchiveLargerThanTheFreeSpaceIsRefusedBeforeItFillsTheDisk) {
  const std::string pw = ArchivePassword(kIntakeMarker);
  WriteFileBytes(dir_.File("big.zip"),
                 testing::RawZip({{"big.bin", std::string(3 << 20, 'z'), pw, true}}));
  WriteFileBytes(dir_.File("lying.zip"),
                 testing::RawZip({{"bomb.bin", std::string(3 << 20, 'z'), pw, true, 0, 1 << 20}}));
  const std::string small = dir_.File("small");
  fs::create_directory(small);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
      _exit(10);
    }
    std::string error;
    if (UnZipArchive(dir_.File("big.zip"), small + "/", pw, &error)) _exit(1);
    if (error.find("bytes free in " + small) == std::string::npos) _exit(2);
    // Too little room is no fault of the archive: a later try may find more.
    try {
      UnpackArchive(dir_.File("big.zip"), small + "/", pw);
    } catch (const ArchiveRefused&) {
      _exit(6);
    } catch (const std::exception&) {
    }
    // A member that declares less than it holds stops at what it declared.
    if (UnZipArchive(dir_.File("lying.zip"), small + "/", pw, &error)) _exit(3);
    if (error.find("it declares") == std::string::npos) _exit(4);
    if (!fs::is_empty(small)) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace halvex
