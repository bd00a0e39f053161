/*
 * Checks where the program's log and data folders lie and how they are created. The first test
 * resolves paths from two environment variables, and the others create real entries in a temporary
 * folder and read their modes and owners back. The ownership test needs root and is skipped
 * otherwise.
 */
#include "common/data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/journal_env.h"
#include "tests/fixtures/forked.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

TEST(DataFolders, DefaultsAndTheFoldersNamedByTheEnvironment) {
  struct Case {
    // nullopt means the variable is unset and "" that it is set but empty; both must give the
    // default. A value without a final slash gets one, so "/tmp/l" becomes "/tmp/l/".
    std::optional<std::string> log_dir, data_dir;
    std::string log, root, program;
  } cases[] = {
      {std::nullopt, std::nullopt, "/var/log/halvex/", "/var/lib/halvex/",
       "/var/lib/halvex/HalvexExport_Out/"},
      {"", "", "/var/log/halvex/", "/var/lib/halvex/", "/var/lib/halvex/HalvexExport_Out/"},
      {"/tmp/l", "/tmp/d", "/tmp/l/", "/tmp/d/", "/tmp/d/HalvexExport_Out/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    // Unset explicitly, because the environment the tests are started from may carry the variable
    // itself.
    if (c.log_dir)
      env.Set("HALVEX_LOG_DIR", *c.log_dir);
    else
      env.Unset("HALVEX_LOG_DIR");
    if (c.data_dir)
      env.Set("HALVEX_DATA_DIR", *c.data_dir);
    else
      env.Unset("HALVEX_DATA_DIR");
    SCOPED_TRACE(c.log);
    EXPECT_EQ(LogFolder(), c.log);
    EXPECT_EQ(DataRoot(), c.root);
    EXPECT_EQ(ProgramDataFolder("HalvexExport_Out"), c.program);
  }
}

TEST(DataFolders, CreateDataFolderMakesParentsNotWritableByOthersAndKeepsExistingModes) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.File("kept"));
  fs::permissions(dir.File("kept"), fs::perms::all);
  // With the usual mask of 022 even a folder requested as 0777 would come out as 0755 and the
  // check would prove nothing. At mask 0 the missing write bits must come from CreateDataFolder
  // itself. The mask belongs to the whole process, so it is put back right after.
  const mode_t old_umask = umask(0);
  CreateDataFolder(dir.File("kept/a/b/"));
  umask(old_umask);
  EXPECT_EQ(fs::status(dir.File("kept")).permissions(), fs::perms::all);
  for (const char* made : {"kept/a", "kept/a/b"}) {
    EXPECT_TRUE(fs::is_directory(dir.File(made)));
    EXPECT_EQ(fs::status(dir.File(made)).permissions() &
                  (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none)
        << made;
  }
  // A regular file in the place of a parent must raise an error, not be passed over.
  halvex::testing::WriteFileBytes(dir.File("file"), "x");
  EXPECT_THROW(CreateDataFolder(dir.File("file/sub")), std::runtime_error);
}

// What root makes in the services' folders (an administrator's run by hand, the package's
// registration of the intake server) is theirs, so that they go on writing there; in a folder
// of root's it stays root's.
TEST(DataFolders, WhatRootMakesInAFolderOfAnotherUserBecomesThatUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.File("services"));
  ASSERT_EQ(chown(dir.File("services").c_str(), testing::kNobodyId, testing::kNobodyId), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"folder", [](const std::string& path) { CreateDataFolder(path + "/inner"); }},
      {"journal",
       [](const std::string& path) { JournalEnv::Default()->CreateFileIfMissing(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each maker runs once in the folder given to the other user and once in the temporary folder,
    // which root owns because this process made it. Expecting root in the second rules out code
    // that hands everything to one fixed user.
    for (const auto& [folder, owner] : {std::pair{dir.File("services"), uid_t(testing::kNobodyId)},
                                        std::pair{dir.path(), uid_t(0)}}) {
      // In the "folder" case the maker creates path + "/inner", so the entry examined here is the
      // parent made on the way.
      const std::string path = folder + "/" + c.what;
      c.make(path);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_uid, owner) << path;
      // The group must follow the folder as well as the user.
      EXPECT_EQ(st.st_gid, owner == 0 ? gid_t(0) : gid_t(testing::kNobodyId)) << path;
    }
  }
}

}  // namespace
}  // namespace halvex
