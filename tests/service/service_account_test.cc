// The account a service runs under: a start by root runs the service and its supervisor as the
// user of the registration's account, for good, and an account that cannot be found is refused
// before anything runs. The system user of an installation is "halvex" (the package test checks
// it there); here the account maps to "nobody", which every Debian system has.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/service/service_paths.h"
#include "tests/fixtures/forked.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

class ServiceAccountTest : public ServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallTestService()); }

  // The test's world, readable by every user and with the files the service writes given to
  // nobody: what a system user has in an installation (its folders, a store it may read).
  void ShareTheWorldWithNobody() {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = registry_path_ + suffix;
      ASSERT_EQ(chmod(file.c_str(), 0644), 0) << file;
    }
    for (const std::string& file : {events_path_, marker_path_, tick_path_, IdentityPath()}) {
      WriteFileBytes(file, "");
      ASSERT_EQ(chown(file.c_str(), kNobodyId, kNobodyId), 0) << file;
    }
  }

  std::string IdentityPath() const { return dir_.File("identity.txt"); }

  // The lines of /proc/PID/status that name the ids and the effective capabilities.
  static std::string ProcessIds(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string ids;
    for (std::string line; std::getline(status, line);) {
      for (const char* field : {"Uid:", "Gid:", "Groups:", "CapEff:"}) {
        if (line.rfind(field, 0) == 0) ids += line + "\n";
      }
    }
    return ids;
  }
};

// Whatever the registration names it by, the account's user is taken whole: ids, groups, no
// capability, and no way back to root; the supervisor that runs the service is that user too.
TEST_F(ServiceAccountTest, AStartByRootRunsTheServiceAndItsSupervisorAsTheAccountForGood) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a service under another user";
  ASSERT_NO_FATAL_FAILURE(ShareTheWorldWithNobody());
  SetParameter("IdentityFile", IdentityPath());
  gid_t nobody_groups[64];
  int group_count = 64;
  ASSERT_GE(getgrouplist("nobody", kNobodyId, nobody_groups, &group_count), 0);
  std::string groups = "groups";
  for (int i = 0; i < group_count; ++i) groups += " " + std::to_string(nobody_groups[i]);
  const std::string nobody = std::to_string(kNobodyId);
  const std::string expected = "uid " + nobody + " " + nobody + " " + nobody + "\ngid " + nobody +
                               " " + nobody + " " + nobody + "\n" + groups +
                               "\ncapabilities\t0000000000000000\nroot back no\n";

  struct Case {
    const char* object_name;
    const char* local_system_user;  // HALVEX_SERVICE_USER of the manager
  };
  for (const Case& c :
       {Case{"LocalSystem", "nobody"}, Case{".\\nobody", "root"}, Case{"nobody", "root"}}) {
    SCOPED_TRACE(c.object_name);
    ScopedEnv environment;
    environment.Set("HALVEX_SERVICE_USER", c.local_system_user);
    SetRegistration("ObjectName", c.object_name);
    WriteFileBytes(IdentityPath(), "");

    const ProgramResult start = RunSc({"start", kTestServiceName});
    ASSERT_EQ(start.exit_code, 0) << start.output << ReadFileBytes(events_path_);
    EXPECT_EQ(ReadFileBytes(IdentityPath()), expected);
    const platform::ServiceRunFiles files = platform::RunFilesFor(run_dir_, kTestServiceName);
    for (const std::string& lock : {files.supervisor, files.lock}) {
      const int pid = platform::LockHolderPid(lock);
      ASSERT_GT(pid, 0) << lock;
      const std::string ids = ProcessIds(pid);
      EXPECT_NE(ids.find("Uid:\t" + nobody + "\t" + nobody + "\t" + nobody + "\t" + nobody),
                std::string::npos)
          << lock << "\n"
          << ids;
      EXPECT_NE(ids.find("CapEff:\t0000000000000000"), std::string::npos) << lock << "\n" << ids;
    }
    struct stat run_folder {};
    ASSERT_EQ(stat(run_dir_.c_str(), &run_folder), 0);
    EXPECT_EQ(run_folder.st_uid, static_cast<uid_t>(kNobodyId));
    EXPECT_EQ(RunSc({"stop", kTestServiceName}).exit_code, 0);
    ASSERT_TRUE(Eventually([&] { return platform::LockHolderPid(files.supervisor) == 0; }));
    std::filesystem::remove_all(run_dir_);
  }
}

// An account that cannot be found is refused with Windows' logon failure, naming it, and
// nothing runs.
TEST_F(ServiceAccountTest, AnAccountThatCannotBeFoundIsRefusedWithTheLogonFailure) {
  struct Case {
    const char* object_name;
    const char* local_system_user;
    const char* named;  // in the text
  };
  for (const Case& c :
       {Case{".\\halvex-no-such-user", "root", "\"halvex-no-such-user\", which does not exist"},
        Case{"halvex-no-such-user", "root", "\"halvex-no-such-user\", which does not exist"},
        Case{"LocalSystem", "halvex-no-such-user",
             "\"LocalSystem\" of the service stands for the system user "
             "\"halvex-no-such-user\", which does not exist"},
        Case{"WORKGROUP\\nobody", "root", "belongs to the domain \"WORKGROUP\""}}) {
    SCOPED_TRACE(c.object_name);
    ScopedEnv environment;
    environment.Set("HALVEX_SERVICE_USER", c.local_system_user);
    SetRegistration("ObjectName", c.object_name);
    const ProgramResult start = RunSc({"start", kTestServiceName});
    EXPECT_EQ(start.exit_code, 1);
    EXPECT_EQ(start.output.rfind("[SC] StartService FAILED 1069:\n\nThe service did not start due "
                                 "to a logon failure. ",
                                 0),
              0u)
        << start.output;
    EXPECT_NE(start.output.find(c.named), std::string::npos) << start.output;
    const platform::ServiceRunFiles files = platform::RunFilesFor(run_dir_, kTestServiceName);
    EXPECT_EQ(platform::LockHolderPid(files.supervisor), 0);
    EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, platform::ServiceState::kStopped);
    EXPECT_TRUE(Marks().empty()) << ::testing::PrintToString(Marks());
  }
}

}  // namespace
}  // namespace halvex::testing
