/*
 * Checks ZipArchive, which packs one file into a new or an existing archive, by unpacking the
 * result with Python's zipfile, Info-ZIP's unzip and the project's own ZipReader. The
 * parameterized tests run once without and once with a password. The failure tests keep the
 * archive's bytes, provoke an error and demand the same bytes afterwards; two helper classes cause
 * write errors midway through a limit on file size and a tiny disk. Archives mostly live in a
 * folder apart from the sources, so that a listing reveals any temporary file left behind.
 */
#include "common/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/zip_reader.h"
#include "platform/base/text.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using halvex::testing::ReadFileBytes;
using halvex::testing::TempDir;
using halvex::testing::WriteFileBytes;

// Bit 0 of flag_bits marks an encrypted member, and compress_type 8 is deflate.
struct Member {
  std::string name;
  int flag_bits = 0;
  int compress_type = 0;
  std::string bytes;
};

// Gives the exit code of the command, or -1 when it was ended by a signal or could not be started,
// so a comparison with 0 covers those cases too.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The archive as Python's zipfile reads it with the password: every member with its flags,
// method and unpacked bytes. Fails the test when Python cannot read it.
std::vector<Member> ReadWithPython(const TempDir& dir, const std::string& archive,
                                   const std::string& password) {
  // The folder is emptied first, so files from an earlier call in the same test cannot be taken
  // for this result.
  const std::string out = dir.File("python-out");
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  // Python writes each member to a file named by its number, which keeps slashes or odd letters in
  // member names away from the file system, and lists name, flags and method in an index. The
  // password arrives in hex, so quotes and bytes above 127 pass the shell unharmed; an empty one
  // becomes None.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pwd = bytes.fromhex(sys.argv[2]) or None\n"
      "with open(sys.argv[3] + '/index', 'w') as index:\n"
      "    for n, info in enumerate(z.infolist()):\n"
      "        open('%s/%d' % (sys.argv[3], n), 'wb').write(z.read(info, pwd=pwd))\n"
      "        index.write('%s\\t%d\\t%d\\n' % (info.filename, info.flag_bits, "
      "info.compress_type))\n";
  WriteFileBytes(dir.File("read_zip.py"), script);
  EXPECT_EQ(Shell("/usr/bin/python3 '" + dir.File("read_zip.py") + "' '" + archive + "' '" +
                  HexEncode(password) + "' '" + out + "'"),
            0);
  std::vector<Member> members;
  std::string index = ReadFileBytes(out + "/index");
  size_t pos = 0;
  while (pos < index.size()) {
    size_t end = index.find('\n', pos);
    std::string line = index.substr(pos, end - pos);
    pos = end + 1;
    Member m;
    // For "empty.xml<tab>1<tab>8" the tabs are at 9 and 11: the name is the first 9 characters,
    // the flags are the one character from 10 on, and the method is the rest. A tab within a
    // member name would break this.
    size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
    m.name = line.substr(0, tab1);
    m.flag_bits = std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1));
    m.compress_type = std::stoi(line.substr(tab2 + 1));
    // The count before the push equals the number Python gave this member, as the index has the
    // members in the same order.
    m.bytes = ReadFileBytes(out + "/" + std::to_string(members.size()));
    members.push_back(m);
  }
  return members;
}

// One member as Info-ZIP's unzip unpacks it; std::nullopt when unzip refuses.
std::optional<std::string> UnzipMember(const TempDir& dir, const std::string& archive,
                                       const std::string& member, const std::string& password) {
  // unzip -p writes the bare bytes to standard output, which goes to a file, since they may
  // contain zeros. The password stands in single quotes on the command line and must not contain
  // one itself.
  const std::string out = dir.File("unzip-out");
  std::string command = "unzip -p -qq ";
  if (!password.empty()) command += "-P '" + password + "' ";
  command += "'" + archive + "' '" + member + "' > '" + out + "' 2>/dev/null";
  if (Shell(command) != 0) return std::nullopt;
  return ReadFileBytes(out);
}

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Several megabytes, partly compressible, partly not.
std::string LargeBytes() {
  // Blocks of 4096 bytes alternate: the first repeats 23 letters, the next is noise. Over 3 MiB
  // that leaves half the data for deflate to shrink.
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += (i / 4096) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('A' + i % 23);
  }
  return bytes;
}

// Bytes that deflate cannot shrink.
std::string RandomBytes(size_t size, uint32_t seed) {
  // The same size and seed give the same bytes, so a test can build the expected content again
  // instead of keeping it. The bytes come from the upper bits because the low bits of such a
  // generator repeat after few steps.
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes += static_cast<char>(seed >> 23);
  }
  return bytes;
}

// Every member's bytes, in the archive's order, as our own reader unpacks them.
std::vector<std::pair<std::string, std::string>> ReadWithZipReader(const std::string& archive,
                                                                   const std::string& password) {
  // A vector, unlike a map, also shows the order of the members and any name that occurs twice.
  std::vector<std::pair<std::string, std::string>> members;
  ZipReader reader(archive);
  ZipEntry entry;
  while (reader.Next(&entry)) {
    std::string bytes;
    reader.Extract(password, [&](std::string_view piece) { bytes += piece; });
    members.emplace_back(entry.name, bytes);
  }
  return members;
}

// Where the central directory of an archive without a comment begins.
size_t DirectoryOffset(const std::string& archive_bytes) {
  // The end record takes the last 22 bytes when no comment follows it, and bytes 16 to 19 hold the
  // offset, lowest byte first: 10 02 00 00 in hex is 528. The cast of the last byte keeps values
  // from 128 up from overflowing an int in the shift. The input must have at least 22 bytes.
  const auto* end =
      reinterpret_cast<const unsigned char*>(archive_bytes.data()) + archive_bytes.size() - 22;
  return end[16] | (end[17] << 8) | (end[18] << 16) | (static_cast<size_t>(end[19]) << 24);
}

// Lists one level, with subfolders as names. The set makes comparisons independent of the order in
// which the system returns entries.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ZipArchiveTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string password() const { return GetParam(); }
  bool encrypted() const { return !password().empty(); }

  TempDir dir_;
  TempDir work_;  // the archive's folder: holds nothing but the archive
  // Must stay below work_, because members are initialized in the order of declaration and this
  // one uses that folder.
  const std::string archive_ = work_.File("HalvexMervoClientList_0001.zip");
};

TEST_P(ZipArchiveTest, MembersAddedOneByOneAllReadBackWithThePassword) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"all-bytes.bin", AllBytes()},
      {"empty.xml", ""},
      {"HalvexMervoClientList_0001_1.xml",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xCE\xF8\xE8\xE1\xEA\xE0</a>"},
  };
  std::filesystem::create_directory(dir_.File("parts"));
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string source = dir_.File("parts/" + files[i].first);
    WriteFileBytes(source, files[i].second);
    // The first round creates the archive, the later ones append. After each round all members so
    // far are unpacked again, so damage is pinned to the step that caused it.
    ASSERT_TRUE(ZipArchive(archive_, source, password())) << files[i].first;
    // The members added before are all still there and whole.
    for (size_t j = 0; j <= i; ++j) {
      EXPECT_EQ(UnzipMember(dir_, archive_, files[j].first, password()), files[j].second)
          << "after adding " << files[i].first << ", member " << files[j].first;
    }
  }
  auto members = ReadWithPython(dir_, archive_, password());
  ASSERT_EQ(members.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(members[i].name, files[i].first) << "named without its folder";
    EXPECT_EQ(members[i].bytes, files[i].second);
    EXPECT_EQ(members[i].flag_bits & 1, encrypted() ? 1 : 0);
    EXPECT_EQ(members[i].compress_type, 8) << "deflated";
  }
  if (encrypted()) {
    EXPECT_EQ(UnzipMember(dir_, archive_, "all-bytes.bin", "wrong"), std::nullopt);
  }
  // A single entry means that no temporary file stays beside the archive.
  EXPECT_EQ(FolderEntries(work_.path()), std::set<std::string>{"HalvexMervoClientList_0001.zip"});
}

// A writer that had the file's bytes in memory gives their CRC, and the file is read once. The
// CRC is checked all the same: a file whose bytes do not match it is not packed, and the archive
// keeps its bytes, whether the member would make a new archive or be appended.
TEST_P(ZipArchiveTest, TheCrcOfTheBytesWrittenSavesAReadingAndIsChecked) {
  const std::string bytes = LargeBytes();
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  WriteFileBytes(dir_.File("first.xml"), bytes);
  WriteFileBytes(dir_.File("second.xml"), bytes);
  // With the first file there is no archive yet, so the member would create one; with the second
  // it is appended to what the first round left.
  for (const char* name : {"first.xml", "second.xml"}) {
    SCOPED_TRACE(name);
    // An empty text stands for an archive that does not exist yet.
    const std::string before =
        std::filesystem::exists(archive_) ? ReadFileBytes(archive_) : std::string();
    std::string reason;
    // Flipping one bit makes a CRC that is certain to differ. The same file is then packed with
    // the right CRC, which shows that the refused try did not leave its name in the archive.
    EXPECT_FALSE(ZipArchive(archive_, dir_.File(name), password(), &reason, crc ^ 1));
    EXPECT_EQ(std::filesystem::exists(archive_) ? ReadFileBytes(archive_) : std::string(), before);
    ASSERT_TRUE(ZipArchive(archive_, dir_.File(name), password(), &reason, crc)) << reason;
    auto unpacked = UnzipMember(dir_, archive_, name, password());
    ASSERT_TRUE(unpacked.has_value());
    // Compared with EXPECT_TRUE, so a failure does not print megabytes of content.
    EXPECT_TRUE(*unpacked == bytes);
  }
}

TEST_P(ZipArchiveTest, LargeFileComesBackWhole) {
  const std::string bytes = LargeBytes();
  WriteFileBytes(dir_.File("big.xml"), bytes);
  ASSERT_TRUE(ZipArchive(archive_, dir_.File("big.xml"), password()));
  EXPECT_LT(std::filesystem::file_size(archive_), bytes.size()) << "compressed";
  auto unpacked = UnzipMember(dir_, archive_, "big.xml", password());
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_TRUE(*unpacked == bytes);
}

TEST_P(ZipArchiveTest, ManyMembersAppendedOneByOneLeaveTheStoredOnesUntouched) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 60; ++i) {
    // Every seventh part, from 3 up to 59, is noise of some 40000 bytes; the others are text that
    // shrinks well and grows with the number, from no "x" in part 0 to 57826 in part 58. Small and
    // large members of both kinds thus follow each other.
    std::string bytes = i % 7 == 3 ? RandomBytes(40000 + i, static_cast<uint32_t>(i))
                                   : "<part n=\"" + std::to_string(i) + "\">" +
                                         std::string(static_cast<size_t>(i) * 997, 'x') + "</part>";
    files.emplace_back("part_" + std::to_string(i) + ".xml", bytes);
  }
  files.emplace_back("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.xml", "named in UTF-8");
  files.emplace_back("empty.xml", "");
  std::filesystem::create_directory(dir_.File("parts"));
  for (const auto& [name, bytes] : files) {
    const std::string source = dir_.File("parts/" + name);
    WriteFileBytes(source, bytes);
    const bool existed = std::filesystem::exists(archive_);
    const std::string before = existed ? ReadFileBytes(archive_) : "";
    ASSERT_TRUE(ZipArchive(archive_, source, password())) << name;
    if (existed) {
      // The members stored before keep their bytes where they are.
      const size_t kept = DirectoryOffset(before);
      const std::string after = ReadFileBytes(archive_);
      ASSERT_GT(after.size(), before.size()) << name;
      ASSERT_TRUE(after.compare(0, kept, before, 0, kept) == 0) << name;
    }
  }
  auto ours = ReadWithZipReader(archive_, password());
  // One comparison covers names, bytes and order.
  EXPECT_TRUE(ours == files) << "our reader";
  auto python = ReadWithPython(dir_, archive_, password());
  ASSERT_EQ(python.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(python[i].name, files[i].first);
    EXPECT_TRUE(python[i].bytes == files[i].second) << files[i].first;
    EXPECT_EQ(python[i].flag_bits & 1, encrypted() ? 1 : 0) << files[i].first;
  }
  std::string test = "unzip -tqq ";
  if (encrypted()) test += "-P '" + password() + "' ";
  EXPECT_EQ(Shell(test + "'" + archive_ + "' >/dev/null 2>&1"), 0) << "Info-ZIP tests every member";
  EXPECT_EQ(UnzipMember(dir_, archive_, "part_59.xml", password()), files[59].second);
  EXPECT_EQ(FolderEntries(work_.path()), std::set<std::string>{"HalvexMervoClientList_0001.zip"});
}

// The empty password runs each test unencrypted, the other one encrypted.
INSTANTIATE_TEST_SUITE_P(Password, ZipArchiveTest, ::testing::Values("", "Pa55-word.x"),
                         [](const auto& info) {
                           // Test names allow letters and digits, so the password with its "-" and
                           // "." cannot serve as one.
                           return info.param.empty() ? std::string("None") : std::string("Set");
                         });

TEST(ZipArchive, PasswordIsTakenAsBytes) {
  TempDir dir;
  // An archive password is a scrambled text: any byte but 0 may occur.
  const std::string password = "\x01\x7F\xC0\xFF q\"'\\\xE9";
  WriteFileBytes(dir.File("x.xml"), AllBytes());
  ASSERT_TRUE(ZipArchive(dir.File("p.zip"), dir.File("x.xml"), password));
  auto members = ReadWithPython(dir, dir.File("p.zip"), password);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].bytes, AllBytes());
}

TEST(ZipArchive, FailuresGiveFalseAndLeaveTheArchiveAsItWas) {
  TempDir dir;
  TempDir work;
  const std::string archive = work.File("a.zip");
  WriteFileBytes(dir.File("ok.xml"), "kept member");
  ASSERT_TRUE(ZipArchive(archive, dir.File("ok.xml"), "pw"));
  const std::string before = ReadFileBytes(archive);
  // Starts with the letters of a ZIP signature and is longer than the 22 bytes of an end record,
  // so neither the first two bytes nor the size gives it away.
  WriteFileBytes(work.File("not-a-zip.zip"), "PK but not really an archive");
  std::filesystem::create_directory(dir.File("folder.xml"));
  std::filesystem::create_directory(dir.File("upper"));
  WriteFileBytes(dir.File("upper/OK.XML"), "a member of the same name, in capitals");
  // An archive of another layout: data before its first member.
  WriteFileBytes(dir.File("make.py"),
                 "import io, sys, zipfile\nb = io.BytesIO()\nz = zipfile.ZipFile(b, 'w')\n"
                 "z.writestr('old.txt', 'old bytes')\nz.close()\n"
                 "open(sys.argv[1], 'wb').write(b'stub' * 100 + b.getvalue())\n");
  ASSERT_EQ(Shell("/usr/bin/python3 '" + dir.File("make.py") + "' '" + work.File("stub.zip") + "'"),
            0);
  const std::string stub_before = ReadFileBytes(work.File("stub.zip"));

  struct Case {
    std::string what, archive, file, password;
  };
  // Each case must fail for its own reason, so the rest of its input is usable. The explicit
  // length 3 keeps the zero byte and the "w" in the password; a plain literal would end after "p".
  const Case cases[] = {
      {"missing source", archive, dir.File("missing.xml"), "pw"},
      {"source is a folder", archive, dir.File("folder.xml"), "pw"},
      {"source name ends in a slash", archive, dir.File("folder.xml") + "/", "pw"},
      {"password with the byte 0", archive, dir.File("ok.xml"), std::string("p\0w", 3)},
      {"archive is not a ZIP", work.File("not-a-zip.zip"), dir.File("ok.xml"), "pw"},
      {"archive holds a member of the name", archive, dir.File("ok.xml"), "pw"},
      {"... letter case aside", archive, dir.File("upper/OK.XML"), "pw"},
      {"archive has data before its first member", work.File("stub.zip"), dir.File("ok.xml"), "pw"},
      {"archive is a folder", work.path(), dir.File("ok.xml"), "pw"},
      {"archive folder missing", work.File("no/such/folder/a.zip"), dir.File("ok.xml"), "pw"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(ZipArchive(c.archive, c.file, c.password, &reason)) << c.what;
    // A caller that passes a reason gets a text for every one of these failures.
    EXPECT_FALSE(reason.empty()) << c.what;
  }
  // Checked once after all cases, so a change made by any of them shows here.
  EXPECT_EQ(ReadFileBytes(archive), before);
  EXPECT_EQ(ReadFileBytes(work.File("not-a-zip.zip")), "PK but not really an archive");
  EXPECT_EQ(ReadFileBytes(work.File("stub.zip")), stub_before);
  // The missing folders of the last case would show up as "no" if they had been created.
  EXPECT_EQ(FolderEntries(work.path()),
            (std::set<std::string>{"a.zip", "not-a-zip.zip", "stub.zip"}))
      << "no new file and no temporary file is left";
  EXPECT_EQ(UnzipMember(dir, archive, "ok.xml", "pw"), "kept member");
}

// Archives of the plain layout take new members whoever wrote them.
TEST(ZipArchive, ArchivesWrittenByOtherToolsTakeNewMembers) {
  struct Case {
    std::string what, make;  // Python lines writing sys.argv[1]
    std::vector<std::string> members;
  };
  // The three layouts differ in where things lie: a comment puts the end record away from the last
  // 22 bytes, an archive without members is nothing but an end record, and Info-ZIP adds extra
  // fields to the headers. Its script deletes old.txt afterwards to leave just the archive in the
  // folder.
  const Case cases[] = {
      {"Python, with a comment",
       "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
       "z.writestr('old.txt', 'old bytes')\nz.comment = b'made elsewhere'\nz.close()\n",
       {"old.txt"}},
      {"Python, no members", "zipfile.ZipFile(sys.argv[1], 'w').close()\n", {}},
      {"Info-ZIP, with extra fields",
       "import os, subprocess\nd = os.path.dirname(sys.argv[1])\n"
       "open(d + '/old.txt', 'w').write('old bytes')\n"
       "subprocess.check_call(['zip', '-q', '-j', sys.argv[1], d + '/old.txt'])\n"
       "os.remove(d + '/old.txt')\n",
       {"old.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir work;
    const std::string archive = work.File("a.zip");
    WriteFileBytes(dir.File("make.py"), "import sys, zipfile\n" + c.make);
    ASSERT_EQ(Shell("/usr/bin/python3 '" + dir.File("make.py") + "' '" + archive + "'"), 0)
        << c.what;
    WriteFileBytes(dir.File("new.xml"), "new member");
    // The new member is encrypted while the old one is not. Python uses the password just for
    // encrypted members, so both can be read in one pass.
    ASSERT_TRUE(ZipArchive(archive, dir.File("new.xml"), "pw")) << c.what;
    auto members = ReadWithPython(dir, archive, "pw");
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.name);
    std::vector<std::string> expected = c.members;
    expected.push_back("new.xml");
    EXPECT_EQ(names, expected) << c.what;
    EXPECT_EQ(members.back().bytes, "new member") << c.what;
    // The archive that began without members has one entry now and no old bytes to compare.
    if (members.size() == 2) {
      EXPECT_EQ(members[0].bytes, "old bytes") << c.what;
    }
    EXPECT_EQ(UnzipMember(dir, archive, "new.xml", "pw"), "new member") << c.what;
  }
  // The archive's comment stays.
  TempDir dir;
  WriteFileBytes(dir.File("make.py"), "import sys, zipfile\n" + cases[0].make);
  ASSERT_EQ(Shell("/usr/bin/python3 '" + dir.File("make.py") + "' '" + dir.File("c.zip") + "'"), 0);
  WriteFileBytes(dir.File("new.xml"), "new member");
  ASSERT_TRUE(ZipArchive(dir.File("c.zip"), dir.File("new.xml"), ""));
  const std::string bytes = ReadFileBytes(dir.File("c.zip"));
  // An archive comment is the last thing in the file, and this one has 14 characters.
  EXPECT_EQ(bytes.substr(bytes.size() - 14), "made elsewhere");
}

// Limits the size of the files this process writes, for as long as it lives; past the limit a
// write fails with EFBIG instead of stopping the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // By default this signal ends the process, so it has to be ignored before the limit takes
    // effect.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Lowers the soft limit and keeps the hard one, which lets the destructor raise it again
    // without special rights.
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    // Undone in reverse order, so the limit is never in force together with the default signal
    // handling.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the old limit a second time, perhaps while the original still needs its
  // own.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

// A small file system of its own (tmpfs) at a folder; unmounted when the object ends.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directory(folder);
    // Mounting needs privileges that a test run may lack, so a failure is remembered for mounted()
    // and does not count as an error here.
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    // A lazy unmount detaches the folder even if something still has a file open in it, where a
    // plain one would report it as busy.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Builds an archive of a few members in `archive`, then checks that adding `big` fails, gives
// the archive back byte for byte, and that the archive still takes a small member afterwards.
class ZipArchiveAppendFailure : public ::testing::Test {
 protected:
  void MakeArchive(const std::string& archive) {
    archive_ = archive;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "kept_" + std::to_string(i) + ".xml";
      WriteFileBytes(dir_.File(name), RandomBytes(3000, static_cast<uint32_t>(i)));
      ASSERT_TRUE(ZipArchive(archive_, dir_.File(name), "pw"));
    }
    before_ = ReadFileBytes(archive_);
    // 1 MiB of noise, which deflate cannot shrink, so it exceeds both the 100000 bytes of room and
    // the 128 KiB disk of the tests below. It lies in dir_ itself and takes no space on the small
    // disk.
    WriteFileBytes(dir_.File("big.xml"), RandomBytes(1 << 20, 99));
  }
  void ExpectArchiveAsBefore(const std::string& what) {
    EXPECT_TRUE(ReadFileBytes(archive_) == before_) << what;
    auto members = ReadWithZipReader(archive_, "pw");
    ASSERT_EQ(members.size(), 3u) << what;
    // Number 2 was made with seed 2, so its content can be built again here.
    EXPECT_EQ(members[2].second, RandomBytes(3000, 2)) << what;
  }
  // Bytes that match are not the whole proof: the archive must also accept another append after
  // the failed one, which on a full disk needs the space to have been given back.
  void ExpectSmallMemberStillFits() {
    WriteFileBytes(dir_.File("small.xml"), "still takes members");
    ASSERT_TRUE(ZipArchive(archive_, dir_.File("small.xml"), "pw"));
    auto members = ReadWithZipReader(archive_, "pw");
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[3].second, "still takes members");
    EXPECT_EQ(UnzipMember(dir_, archive_, "kept_0.xml", "pw"), RandomBytes(3000, 0));
  }

  TempDir dir_;
  std::string archive_;
  std::string before_;
};

TEST_F(ZipArchiveAppendFailure, WriteErrorMidwayGivesTheOldBytesBack) {
  TempDir work;
  MakeArchive(work.File("a.zip"));
  {
    // Room for the start of the new member, not for all of it.
    FileSizeLimit limit(before_.size() + 100000);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(ZipArchive(archive_, dir_.File("big.xml"), "pw"));
  }
  ExpectArchiveAsBefore("after a write error");
  EXPECT_EQ(FolderEntries(work.path()), std::set<std::string>{"a.zip"});
  ExpectSmallMemberStillFits();
}

TEST_F(ZipArchiveAppendFailure, FullDiskMidwayGivesTheOldBytesBack) {
  // Must be mounted before MakeArchive puts the archive there, as a later mount would hide it.
  // Being local, it is unmounted before the fixture's dir_ that contains it is destroyed.
  SmallFileSystem disk(dir_.File("disk"), "128k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  MakeArchive(dir_.File("disk/a.zip"));
  // The three kept members take about 9000 of the 131072 bytes, so the archive itself fits and the
  // disk fills up while big.xml is being added.
  EXPECT_FALSE(ZipArchive(archive_, dir_.File("big.xml"), "pw"));
  ExpectArchiveAsBefore("after the disk filled up");
  EXPECT_EQ(FolderEntries(dir_.File("disk")), std::set<std::string>{"a.zip"});
  ExpectSmallMemberStillFits();
}

}  // namespace
}  // namespace halvex
