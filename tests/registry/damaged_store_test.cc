// A registry store that SQLite finds damaged is an error wherever it is read: the editor, the
// service manager and the registry class say the store is damaged and where it is, never that
// a key is missing or that access is denied.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr size_t kPageSize = 4096;

struct Outcome {
  int code = -1;
  std::string out, err;
};

class DamagedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A store with settings, a service registration and classes, written and closed, so that
    // everything lies in the store file itself.
    {
      Registry registry(store_, RegAccess::kFull);
      ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
      registry.WriteString("ServerName", "halvex");
      registry.WriteString("Shema", "VASTRON5");
      registry.WriteInteger("TypeChange", 0);
      ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo", true));
      registry.WriteString("SMTPServer", "mail.example.com");
      ASSERT_TRUE(registry.OpenKey("System\\ControlSet001\\Services\\srvHalvexExport_Out", true));
      registry.WriteString("ImagePath", "/usr/lib/halvex/HalvexExport_Out");
      registry.WriteInteger("Start", 2);
    }
    ASSERT_EQ(std::filesystem::file_size(store_ + "-wal"), 0u) << "the log is checkpointed";
    pristine_ = ReadFileBytes(store_);
    ASSERT_EQ(pristine_.size() % kPageSize, 0u);
  }

  // The pristine store with 64 bytes of page `page` (from 1) overwritten at `offset`.
  void Damage(size_t page, size_t offset) {
    std::string bytes = pristine_;
    bytes.replace((page - 1) * kPageSize + offset, 64, std::string(64, '\x55'));
    WriteFileBytes(store_, bytes);
  }

  Outcome Run(const std::string& program, const std::string& args) {
    const std::string command = "HALVEX_REGISTRY='" + store_ + "' HALVEX_RUN_DIR='" +
                                dir_.File("run") + "' '" + program + "' " + args + " >'" +
                                dir_.File("out") + "' 2>'" + dir_.File("err") + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir_.File("out")),
            ReadFileBytes(dir_.File("err"))};
  }

  std::string Damaged() const { return "The registry store " + store_ + " is damaged ("; }

  TempDir dir_;
  const std::string store_ = dir_.File("registry.db");
  std::string pristine_;
};

// Bytes overwritten in any page, header or tree: every reader says the store is damaged.
TEST_F(DamagedStoreTest, EveryDamagedPageIsReportedAsDamagedNeverAsAMissingKey) {
  const size_t pages = pristine_.size() / kPageSize;
  ASSERT_GE(pages, 3u);
  for (size_t page = 1; page <= pages; ++page) {
    // On the first page past the file header (100 bytes) and its own page header.
    const size_t offset = page == 1 ? 108 : 8;
    SCOPED_TRACE(::testing::Message() << "page " << page);
    Damage(page, offset);
    const Outcome query = Run(HALVEX_REG_PATH, "query 'HKLM\\SOFTWARE\\Halvex\\DBServer' /s");
    EXPECT_EQ(query.code, 1);
    EXPECT_EQ(query.err.rfind("ERROR: " + Damaged(), 0), 0u) << query.err;
    EXPECT_EQ(query.out.find("ServerName"), std::string::npos);
    EXPECT_THROW(Registry(store_, RegAccess::kRead), RegistryStoreDamaged);
    const Outcome sc = Run(HALVEX_SC_PATH, "query srvHalvexExport_Out");
    EXPECT_EQ(sc.code, 1);
    EXPECT_EQ(sc.out.rfind("[SC] OpenService FAILED 1015:\n\n" + Damaged(), 0), 0u) << sc.out;
  }
}

TEST_F(DamagedStoreTest, AFileThatIsNoStoreIsDamagedEverywhere) {
  WriteFileBytes(store_, std::string(3 * kPageSize, 'x'));
  std::filesystem::remove(store_ + "-wal");
  std::filesystem::remove(store_ + "-shm");
  const std::pair<const char*, std::string> runs[] = {
      {HALVEX_REG_PATH, "add 'HKLM\\SOFTWARE\\X' /v A /d 1 /f"},
      {HALVEX_REG_PATH, "export 'HKLM\\SOFTWARE' '" + dir_.File("out.reg") + "' /y"},
      {HALVEX_SC_PATH, "query"},
      {HALVEX_SC_PATH, "boot"},
      {HALVEX_SC_PATH, "start srvHalvexExport_Out"},
  };
  for (const auto& [program, args] : runs) {
    SCOPED_TRACE(args);
    const Outcome outcome = Run(program, args);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE((outcome.out + outcome.err).find(Damaged()), std::string::npos)
        << outcome.out << outcome.err;
    if (std::string(program) == HALVEX_SC_PATH) {
      EXPECT_NE(outcome.out.find(" FAILED 1015:"), std::string::npos) << outcome.out;
    }
  }
}

}  // namespace
}  // namespace halvex::platform
