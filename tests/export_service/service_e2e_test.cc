// The program HalvexExport_Out installed into a private registry and controlled through
// halvex-sc: it starts, delivers a package into the exchange folder and stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"
#include "tests/export_service/export_fixture.h"
#include "tests/fixtures/child_process.h"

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

// What a delivered run flushes to disk, seen from the system calls of the program: the copy in
// the exchange folder and that folder (the delivery survives a machine that stops), the package
// kept in "Back" and that folder, and never the unfinished package while its parts are packed
// (a machine that stops meanwhile leaves an unfinished package, which the next run removes).
TEST_F(ServiceProgramTest, ADeliveredRunFlushesWhatItDeliversAndKeepsNotEachPart) {
  if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace a program on this machine";
  }
  LoadSample(300);
  WriteRunSettings();
  SetInt(kMervoExtendedLogs, 0);
  SetInt(kMaxXMLCutSize, 20000);  // many parts
  SetInt(kInterval, 24);
  SetInt(kIsAutoStart, 1, MervoScheduleKey);
  SetInt(kScheduleType, 1, MervoScheduleKey);
  SetInt(kRepeatEveryTimeHMS, 2, MervoScheduleKey);
  SetText(kTimeList, "", MervoScheduleKey);
  const std::string trace = dir_.File("flushes.txt");
  std::vector<std::string> parts_packed;
  {
    ChildProcess traced({"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync", "-o",
                         trace, HALVEX_EXPORT_PROGRAM, "-foreground"},
                        dir_.File("program-output.txt"));
    const bool arrived = Eventually([&] { return FilesIn(sharing_).size() == 1; }, 60);
    // The program is strace's child: stopped by its own SIGTERM, strace ends with it.
    std::ifstream children("/proc/" + std::to_string(traced.pid()) + "/task/" +
                           std::to_string(traced.pid()) + "/children");
    pid_t program = 0;
    children >> program;
    if (program > 0) ::kill(program, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return program > 0 && ::kill(program, 0) != 0; }));
    traced.Stop();
    ASSERT_TRUE(arrived) << EventLogText();
  }
  const std::string package = FilesIn(sharing_)[0];
  for (const std::string& member : PackageMembers(sharing_ + package)) {
    if (member != "XmlOrderList.xml") parts_packed.push_back(member);
  }
  ASSERT_GT(parts_packed.size(), 8u) << "few parts: the cut size is too big";

  // The paths flushed, as strace shows them ("fsync(7</path>) = 0").
  std::vector<std::string> flushed;
  std::ifstream lines(trace);
  const std::regex call(R"(f(data)?sync\(\d+<([^>]*)>\) = 0)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) flushed.push_back(m[2]);
  }
  auto count = [&](const std::function<bool(const std::string&)>& match) {
    return std::count_if(flushed.begin(), flushed.end(), match);
  };
  const std::string sharing_folder = sharing_.substr(0, sharing_.size() - 1);
  const std::string back_folder = work_ + "Back";
  struct Case {
    const char* what;
    long expected_at_least;
    long expected_at_most;
    std::function<bool(const std::string&)> match;
  } cases[] = {
      {"the copy in the exchange folder", 1, 1,
       [&](const std::string& p) { return p.rfind(sharing_ + ".", 0) == 0; }},
      {"the exchange folder", 1, 1, [&](const std::string& p) { return p == sharing_folder; }},
      {"the package kept in Back", 1, 1,
       [&](const std::string& p) {
         return p == work_ + package || p == back_folder + "/" + package;
       }},
      {"the folder Back", 1, 1, [&](const std::string& p) { return p == back_folder; }},
      {"the unfinished package", 0, 0,
       [&](const std::string& p) { return p.find(".zip.partial") != std::string::npos; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long n = count(c.match);
    EXPECT_GE(n, c.expected_at_least) << ::testing::PrintToString(flushed);
    EXPECT_LE(n, c.expected_at_most) << ::testing::PrintToString(flushed);
  }
}

}  // namespace
}  // namespace halvex::testing
