// The services read their settings from a store their account may read but not write, as the
// installation gives it (root writes, the system user reads): every setting is read, secrets
// and the schedule included, and nothing is written. A key protected in a store the process
// may write stays "no rights", as before.
#include "common/settings_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/forked.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using platform::RegAccess;
using platform::Registry;
using platform::RegType;

class SettingsReaderTest : public ::testing::Test {
 protected:
  SettingsReaderTest() : store_(dir_.File("registry.db")) {
    setenv("HALVEX_REGISTRY", store_.c_str(), 1);
    Registry registry(store_, RegAccess::kFull);
    EXPECT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString(kServerName, "MERVO");
    WriteAccountValue(registry, kDBPassword, "secret");
    registry.WriteString(kSecureKey, "stored as text");  // an account value not yet converted
    EXPECT_TRUE(registry.OpenKey(MervoScheduleKey, true));
    registry.WriteInteger(kIsAutoStart, 0);
    registry.WriteInteger(kScheduleType, 0);
    registry.WriteString(kTimeList, "08:00;");
    registry.WriteInteger(kRepeatEveryTimeHMS, 0);
  }
  ~SettingsReaderTest() override { unsetenv("HALVEX_REGISTRY"); }

  testing::TempDir dir_;
  std::string store_;
};

// What the reader gets, in the child: 0 when every expectation holds, else the number of the
// first that failed.
int ReadAsTheServices() {
  Registry registry(RegAccess::kFull);
  if (!OpenSettingsKey(registry, SettingsKey, true)) return 1;
  SettingsReader read(registry, true);
  if (read.Text(kServerName, "default") != "MERVO") return 2;
  if (read.Account(kDBPassword) != "secret") return 3;
  if (read.Account(kSecureKey) != Cp1251ToUtf8(XorWithAccountKey("stored as text"))) return 4;
  if (registry.GetDataType(kSecureKey) != RegType::kSz) return 5;  // not converted: no writer
  try {
    registry.WriteString(kServerName, "changed");
    return 6;
  } catch (const platform::RegistryError&) {
  }
  // A key that does not exist is not made, and the reader takes the defaults.
  if (OpenSettingsKey(registry, SettingsKey + std::string("\\Missing"), true)) return 7;
  TSchedule schedule;
  std::string status;
  if (!LoadSchedule(schedule, MervoScheduleKey, status)) return 8;
  if (schedule.FIsAutoStart || schedule.FTimeList != "08:00;") return 9;
  // Written by the administrator while the services read: still in the write-ahead log.
  if (!OpenSettingsKey(registry, SettingsKey, false)) return 10;
  if (read.Text(kFolderIn, "") != "/srv/halvex/in") return 11;
  return 0;
}

TEST_F(SettingsReaderTest, TheServicesReadEverySettingFromAStoreTheyMayOnlyRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the services' user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(chmod((store_ + suffix).c_str(), 0644), 0) << suffix;
  }
  // An administrator's writer is open, its last change not yet in the store file itself.
  Registry administrator(store_, RegAccess::kFull);
  ASSERT_TRUE(administrator.OpenKey(SettingsKey, false));
  administrator.WriteString(kFolderIn, "/srv/halvex/in");
  EXPECT_EQ(testing::RunForked([] {
              if (setgid(testing::kNobodyId) != 0 || setuid(testing::kNobodyId) != 0) return 90;
              return ReadAsTheServices();
            }),
            0);
  Registry registry(store_, RegAccess::kRead);
  ASSERT_TRUE(registry.OpenKeyReadOnly(SettingsKey));
  EXPECT_EQ(registry.ReadString(kServerName), "MERVO");
}

TEST_F(SettingsReaderTest, AProtectedKeyOfAWritableStoreIsStillNoRights) {
  {
    Registry admin(store_, RegAccess::kFull);
    admin.SetProtected(SettingsKey, true);
  }
  Registry registry(store_, RegAccess::kFull);
  EXPECT_FALSE(OpenSettingsKey(registry, SettingsKey, true));
  TSchedule schedule;
  std::string status;
  EXPECT_FALSE(LoadSchedule(schedule, MervoScheduleKey, status));
}

}  // namespace
}  // namespace halvex
