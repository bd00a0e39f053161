/*
 * Unpacks archives made by Info-ZIP and by ZipArchive and compares the bytes with the source
 * files. Reading goes forward: Next moves to a member and Extract then hands that member's bytes
 * to a sink piece by piece. The last tests check that a wrong password, a changed byte or a file
 * that is no archive ends in a ZipError.
 */
#include "common/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/zip_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using halvex::testing::ReadFileBytes;
using halvex::testing::TempDir;
using halvex::testing::WriteFileBytes;

// Every member's bytes, by name; folders map to "<folder>".
std::map<std::string, std::string> ReadAll(const std::string& archive,
                                           const std::string& password) {
  // Members of the same name would share one entry, so the size of the map counts distinct names.
  // Folders are stepped over without Extract.
  std::map<std::string, std::string> members;
  ZipReader reader(archive);
  ZipEntry entry;
  while (reader.Next(&entry)) {
    if (entry.is_folder()) {
      members[entry.name] = "<folder>";
      continue;
    }
    std::string bytes;
    reader.Extract(password, [&](std::string_view piece) { bytes += piece; });
    EXPECT_EQ(bytes.size(), entry.size) << entry.name;
    members[entry.name] = bytes;
  }
  return members;
}

// Of every 3000 bytes the first 1000 repeat seven letters and the other 2000 are noise, so the
// packer meets both kinds. The seed is fixed: the same size gives the same bytes.
std::string SomeBytes(size_t size) {
  std::string bytes;
  uint32_t x = 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes += (i / 1000) % 3 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7);
  }
  return bytes;
}

class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("src/sub"));
    WriteFileBytes(dir_.File("src/HalvexWebExport_1.xml"), "<WebExportDocument/>");
    WriteFileBytes(dir_.File("src/sub/big.bin"), big_);
    WriteFileBytes(dir_.File("src/empty.txt"), "");
  }
  // Info-ZIP's zip: the archives of the web side are read the same way.
  void InfoZip(const std::string& archive, const std::string& options) {
    // Changing into the source folder first keeps its path out of the member names. With -r, zip
    // also stores "sub/" as an entry of its own.
    ASSERT_EQ(std::system(("cd '" + dir_.File("src") + "' && zip -q -r " + options + " '" +
                           archive + "' HalvexWebExport_1.xml sub empty.txt")
                              .c_str()),
              0);
  }

  TempDir dir_;
  const std::string big_ = SomeBytes(700000);
};

TEST_F(ZipReaderTest, ReadsArchivesOfInfoZip) {
  struct Case {
    std::string options, password;
  };
  const Case cases[] = {
      {"", ""},
      {"-P 'Secret pw'", "Secret pw"},
      {"-0 -P 'Secret pw'", "Secret pw"},  // stored, not deflated
      {"-9", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // A new name for each case, because zip adds to an archive that already exists.
    const std::string archive = dir_.File("web" + std::to_string(n++) + ".zip");
    InfoZip(archive, c.options);
    auto members = ReadAll(archive, c.password);
    EXPECT_EQ(members["HalvexWebExport_1.xml"], "<WebExportDocument/>");
    EXPECT_TRUE(members["sub/big.bin"] == big_);
    EXPECT_EQ(members["sub/"], "<folder>");
    EXPECT_EQ(members["empty.txt"], "");
    EXPECT_EQ(members.size(), 4u);
  }
}

TEST_F(ZipReaderTest, WrongPasswordIsRefused) {
  const std::string archive = dir_.File("web.zip");
  InfoZip(archive, "-P right");
  ZipReader reader(archive);
  ZipEntry entry;
  // The first member is the XML file, as it comes first on zip's command line.
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_TRUE(entry.encrypted);
  // One wrong password in 256 passes the header check byte; the CRC then
  // refuses it, after some bytes may have gone to the sink.
  std::string ignored;
  EXPECT_THROW(reader.Extract("wrong", [&](std::string_view p) { ignored += p; }), ZipError);
  EXPECT_THROW(reader.Extract("", [&](std::string_view p) { ignored += p; }), ZipError);
  std::string bytes;
  // The same member is read again without another Next, so a refused password must not use up the
  // current entry.
  reader.Extract("right", [&](std::string_view p) { bytes += p; });
  EXPECT_EQ(bytes, "<WebExportDocument/>");
}

TEST_F(ZipReaderTest, ReadsWhatZipArchiveWrites) {
  const std::string password = "\x01\xC0\xFFpw";
  const std::string archive = dir_.File("ours.zip");
  // The first call makes the archive and the second appends to it. Members are named without their
  // folder, hence "big.bin".
  ASSERT_TRUE(ZipArchive(archive, dir_.File("src/sub/big.bin"), password));
  ASSERT_TRUE(ZipArchive(archive, dir_.File("src/HalvexWebExport_1.xml"), password));
  auto members = ReadAll(archive, password);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members["big.bin"] == big_);
  EXPECT_EQ(members["HalvexWebExport_1.xml"], "<WebExportDocument/>");
}

TEST_F(ZipReaderTest, DamageIsFoundNotPassedOn) {
  const std::string archive = dir_.File("ours.zip");
  ASSERT_TRUE(ZipArchive(archive, dir_.File("src/sub/big.bin"), ""));
  std::string bytes = ReadFileBytes(archive);
  // The one large member fills nearly the whole archive, so the middle byte belongs to its data.
  // XOR with a mask other than 0 is sure to change it.
  bytes[bytes.size() / 2] ^= 0x5A;  // inside the member's data
  WriteFileBytes(archive, bytes);
  EXPECT_THROW(ReadAll(archive, ""), ZipError);

  WriteFileBytes(dir_.File("not.zip"), "just text");
  // Both errors come from the constructor, before a first Next.
  EXPECT_THROW(ZipReader(dir_.File("not.zip")), ZipError);
  EXPECT_THROW(ZipReader(dir_.File("missing.zip")), ZipError);
}

}  // namespace
}  // namespace halvex
