// The program HalvexExport_Out installed into a private registry and controlled through
// halvex-sc: it starts, delivers a package into the exchange folder and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"
#include "tests/export_service/export_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

class ServiceProgramTest : public ExportTest {};

TEST_F(ServiceProgramTest, InstallStartDeliverStopUninstall) {
  LoadSample(100);
  WriteRunSettings();
  SetInt(kInterval, 24);
  SetInt(kIsAutoStart, 1, MervoScheduleKey);
  SetInt(kScheduleType, 1, MervoScheduleKey);
  SetInt(kRepeatEveryTimeHMS, 2, MervoScheduleKey);
  SetText(kTimeList, "", MervoScheduleKey);
  fs::create_directories(dir_.File("run"));
  const std::string program = HALVEX_EXPORT_PROGRAM;
  const std::string sc = HALVEX_SC_PROGRAM;

  int status = -1;
  RunCommand("'" + program + "' /INSTALL /SILENT 2>&1", &status);
  ASSERT_EQ(status, 0);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kExportServiceName), false));
    EXPECT_EQ(registry.ReadString("Description"), "Halvex - Data export from Mervo to Web");
    EXPECT_EQ(registry.ReadString("DisplayName"), "HalvexExport_Out");
  }
  std::string out = RunCommand("'" + sc + "' start srvHalvexExport_Out 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const bool arrived = Eventually([&] { return FilesIn(sharing_).size() == 1; }, 60);
  out = RunCommand("'" + sc + "' stop srvHalvexExport_Out 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(arrived) << EventLogText();
  const std::string package = sharing_ + FilesIn(sharing_)[0];
  EXPECT_EQ(PackageMembers(package).back(), "XmlOrderList.xml");
  ASSERT_TRUE(Eventually([&] {
    const std::string state = RunCommand("'" + sc + "' query srvHalvexExport_Out 2>&1");
    return state.find("STOPPED") != std::string::npos;
  }));
  const std::string events = EventLogText();
  EXPECT_NE(events.find("Utility \"Halvex Mervo Out\" Init..."), std::string::npos) << events;
  EXPECT_NE(events.find("Utility \"Halvex Mervo Out\" UnInit..."), std::string::npos) << events;
  const auto lines = JournalLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Utility \"Halvex Mervo Out\" started...");
  EXPECT_EQ(lines.back(), "Utility \"Halvex Mervo Out\" finished...");

  RunCommand("'" + program + "' /UNINSTALL /SILENT 2>&1", &status);
  EXPECT_EQ(status, 0);
  platform::Registry registry;
  EXPECT_FALSE(registry.KeyExists(platform::ServiceKeyPath(kExportServiceName)));
}

// An archive key that would fail every package (it gives the password the byte 0) is refused
// at the start: the program ends at once and says why in its journal and the event log.
TEST_F(ServiceProgramTest, AnArchiveKeyThatGivesAnUnusablePasswordIsRefusedAtStart) {
  WriteRunSettings();
  SetText(kArchiveKey, "Xe0123456789abcdef");  // "e" is also the export marker's second letter
  int status = -1;
  const std::string out = RunCommand(
      "timeout 30 '" + std::string(HALVEX_EXPORT_PROGRAM) + "' -foreground 2>&1", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(status, 124) << "the program did not end: the key was not refused";
  const std::string refusal = "The archive key (ArchiveKey) cannot be used";
  const auto lines = JournalLines();
  const auto error = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("Error. " + refusal, 0) == 0;
  });
  ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
  // After it the setting, without its value: the key is a secret.
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(error[1],
            "Setting ArchiveKey of HKLM\\SOFTWARE\\Halvex\\DBServer = (a secret, not shown)");
  EXPECT_NE(EventLogText().find(refusal), std::string::npos) << EventLogText();
  EXPECT_TRUE(FilesIn(sharing_).empty());
}

}  // namespace
}  // namespace halvex::testing
