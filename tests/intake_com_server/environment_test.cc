// The environment of HalvexExportIn started by the bus: the services' environment file over the
// fixed environment, never the bus's own environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/halvex_export_in_interface.h"
#include "common/settings.h"
#include "platform/com/com_client.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/intake_com_server/intake_server_fixture.h"

namespace halvex::testing {
namespace {

namespace com = platform::com;
namespace fs = std::filesystem;

// Whether a journal of the server in `folder` holds the line of an object's creation.
bool ObjectJournalIn(const std::string& folder) {
  if (!fs::is_directory(folder)) return false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (ReadFileBytes(entry.path()).find("] HALVEX MERVO IN initialization...") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(IntakeServerTest, BusStartsTheServerWithTheEnvironmentFileNotItsOwn) {
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.DeleteValue(kFolderIn);  // the journal goes to the journal folder of the environment
  }
  // The bus runs with one journal folder, the environment file names another.
  setenv("HALVEX_LOG_DIR", dir_.File("bus-logs").c_str(), 1);
  StartBus();
  setenv("HALVEX_LOG_DIR", dir_.File("file-logs").c_str(), 1);
  WriteServiceEnvironmentFile(bus_->environment_file());
  {
    com::Apartment apartment;
    auto object = com::DispatchObject::Create(kHalvexExportInClassId);
    EXPECT_EQ(object->Invoke(kHalvexExportInVersionDispId, {}), com::Variant(std::string("1.0")));
  }
  EXPECT_TRUE(ObjectJournalIn(dir_.File("file-logs")));
  EXPECT_FALSE(ObjectJournalIn(dir_.File("bus-logs")));
}

}  // namespace
}  // namespace halvex::testing
