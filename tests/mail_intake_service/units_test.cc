// The intake's small units: header encoding and the subject rule, names from outside, the
// check for files held by others, and unpacking real archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/archive_utils.h"
#include "common/halvex_crypto.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/subject_matches.h"
#include "mail_intake_service/unzip_archive.h"
#include "tests/fixtures/temp_dir.h"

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
  // An archive of stored members with any names (each holding "x"), written byte by byte
  // as the ZIP format lays it out: tools refuse to write such names.
  std::string PackNamed(const std::vector<std::string>& names) {
    const std::string archive = dir_.File("n" + std::to_string(++count_) + ".zip");
    auto u16 = [](std::string& out, uint32_t v) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& out, uint32_t v) {
      u16(out, v & 0xFFFF);
      u16(out, v >> 16);
    };
    std::string body, directory;
    for (const std::string& name : names) {
      const bool folder = name.back() == '/';
      const std::string data = folder ? "" : "x";
      const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
      const uint32_t offset = static_cast<uint32_t>(body.size());
      u32(body, 0x04034b50);
      u16(body, 10), u16(body, 0), u16(body, 0), u16(body, 0), u16(body, 0x21);
      u32(body, crc), u32(body, data.size()), u32(body, data.size());
      u16(body, name.size()), u16(body, 0);
      body += name + data;
      u32(directory, 0x02014b50);
      u16(directory, 20), u16(directory, 10), u16(directory, 0), u16(directory, 0);
      u16(directory, 0), u16(directory, 0x21);
      u32(directory, crc), u32(directory, data.size()), u32(directory, data.size());
      u16(directory, name.size()), u16(directory, 0), u16(directory, 0), u16(directory, 0);
      u16(directory, 0), u32(directory, 0), u32(directory, offset);
      directory += name;
    }
    std::string end;
    u32(end, 0x06054b50);
    u16(end, 0), u16(end, 0), u16(end, names.size()), u16(end, names.size());
    u32(end, directory.size()), u32(end, body.size()), u16(end, 0);
    WriteFileBytes(archive, body + directory + end);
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
  const std::vector<std::string> bad_names = {"../escape.txt", "a/../../escape.txt",
                                              "/tmp/escape.txt", "..\\escape.txt", "C:/escape.txt"};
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

}  // namespace
}  // namespace halvex
