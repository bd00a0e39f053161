#include "platform/base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/unique_fd.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

TEST(FileIoTest, WriteNewFileWritesAllBytesWithTheMode) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/part.xml";
  const std::string bytes(3 << 20, 'x');  // larger than one pipe or socket buffer
  ASSERT_EQ(WriteNewFile(path, "old and longer", 0600), 0);
  ASSERT_EQ(WriteNewFile(path, bytes, 0600), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileIoTest, FailuresComeBackAsTheirErrno) {
  testing::TempDir dir;
  EXPECT_EQ(WriteNewFile(dir.path() + "/missing/part.xml", "x", 0600), ENOENT);
  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(WriteAll(full.get(), std::string_view("x")), ENOSPC);
  EXPECT_EQ(WriteAll(full.get(), std::string_view()), 0);
  EXPECT_EQ(full.Close(), 0);
  EXPECT_FALSE(full);
}

}  // namespace
}  // namespace halvex::platform
