/*
 * Runs the file-writing functions against real files in a temporary directory and against
 * /dev/full. Their results are errno values, 0 for success, so the tests tell failures apart by
 * cause. NumberedFileName shows the naming pattern that the files made by WriteFileBesideOthers
 * must follow.
 */
#include "platform/base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

TEST(FileIoTest, WriteNewFileWritesAllBytesWithTheMode) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/part.xml";
  const std::string bytes(3 << 20, 'x');  // larger than one pipe or socket buffer
  ASSERT_EQ(WriteNewFile(path, "old and longer", 0600), 0);
  // The path already exists here: the second write must succeed and leave nothing of the first
  // content behind.
  ASSERT_EQ(WriteNewFile(path, bytes, 0600), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileIoTest, FailuresComeBackAsTheirErrno) {
  testing::TempDir dir;
  EXPECT_EQ(WriteNewFile(dir.path() + "/missing/part.xml", "x", 0600), ENOENT);
  // /dev/full opens normally but fails a non-empty write with ENOSPC; the empty write below still
  // returns 0.
  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(WriteAll(full.get(), std::string_view("x")), ENOSPC);
  EXPECT_EQ(WriteAll(full.get(), std::string_view()), 0);
  EXPECT_EQ(full.Close(), 0);
  EXPECT_FALSE(full);
}

// A file written beside others of its name replaces nothing and follows no link: it takes the
// first free of the name, "a (2).xml", "a (3).xml", ...
TEST(FileIoTest, FileBesideOthersTakesTheNextFreeName) {
  const struct {
    const char* name;
    const char* third;
  } names[] = {{"a.xml", "a (3).xml"},
               {"a.b.xml", "a.b (3).xml"},
               {"plain", "plain (3)"},
               {".hidden", ".hidden (3)"}};
  // The number goes before the last dot, so a.b.xml becomes a.b (3).xml; a leading dot starts no
  // extension, so .hidden gets its number at the end.
  for (const auto& n : names) EXPECT_EQ(NumberedFileName(n.name, 3), n.third) << n.name;
  EXPECT_EQ(NumberedFileName("a.xml", 1), "a.xml");

  testing::TempDir dir;
  const std::string path = dir.path() + "/copy.xml";
  testing::WriteFileBytes(dir.path() + "/target", "not to be touched");
  // The link occupies number 2. The second write must skip it, not write through it into target,
  // so the names become copy.xml, copy (3).xml and copy (4).xml.
  ASSERT_EQ(symlink((dir.path() + "/target").c_str(), (dir.path() + "/copy (2).xml").c_str()), 0);
  std::vector<std::string> created;
  for (const char* bytes : {"first", "second", "third"}) {
    std::string name;
    ASSERT_EQ(WriteFileBesideOthers(path, bytes, 0600, &name), 0) << bytes;
    created.push_back(name);
  }
  EXPECT_EQ(created, (std::vector<std::string>{path, dir.path() + "/copy (3).xml",
                                               dir.path() + "/copy (4).xml"}));
  EXPECT_EQ(testing::ReadFileBytes(path), "first");
  EXPECT_EQ(testing::ReadFileBytes(dir.path() + "/copy (4).xml"), "third");
  EXPECT_EQ(testing::ReadFileBytes(dir.path() + "/target"), "not to be touched");
  std::string name;
  EXPECT_EQ(WriteFileBesideOthers(dir.path() + "/missing/copy.xml", "x", 0600, &name), ENOENT);
}

}  // namespace
}  // namespace halvex::platform
