// Whole export runs into the exchange folder: the package, its members and order list, the
// names, the journal with and without extended logs, and the runs that fail.
#include "export_service/export_run.h"

#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tests/export_service/export_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class FolderRunTest : public ExportTest {
 protected:
  // Small enough for a quick run through all four sections.
  static constexpr int kRunClients = 200;
  void SetUp() override {
    LoadSample(kRunClients);
    WriteRunSettings();
  }
  void Run() {
    OnMain([this] { service_->ProcessExport(); });
  }
  // The stamp of the package in `folder` (exactly one expected).
  std::string PackageIn(const std::string& folder) {
    const auto files = FilesIn(folder);
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? "" : folder + files[0];
  }
  bool DocumentSectionsBuilt() { return Contains(JournalLines(), "InfoData successful!"); }
};

TEST_F(FolderRunTest, PackageHoldsThePartsInOrderAndTheOrderListLast) {
  SetInt(kMaxXMLCutSize, 2000);  // several ClientListConfirm parts
  MakeService();
  Run();
  const std::string package = PackageIn(sharing_);
  ASSERT_FALSE(package.empty());
  const std::string name = fs::path(package).filename().string();
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(name, match, std::regex(R"(HalvexMervoClientList_(150001_\d{17})_1\.zip)")))
      << name;
  const std::string stamp = match[1];
  EXPECT_EQ(service_->last_stamp(), stamp);
  // The copy in the exchange folder and the package in Back are the same bytes; the working
  // folder keeps nothing else.
  EXPECT_EQ(ReadFileBytes(package), ReadFileBytes(work_ + "Back/" + name));
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});

  const std::vector<std::string> members = PackageMembers(package);
  ASSERT_GE(members.size(), 3u);
  EXPECT_EQ(members.back(), "XmlOrderList.xml");
  std::vector<std::string> expected;
  std::string order = "<XmlOrderList>";
  struct Section {
    const char* prefix;
    const char* element;
  };
  std::vector<Section> sections = {{"HalvexMervoClientListConfirm_", "ClientListConfirm"},
                                   {"HalvexMervoClientList_", "ClientList"}};
  if (DocumentSectionsBuilt()) {
    sections.push_back({"HalvexMervoClientInfo_", "InfoData"});
    sections.push_back({"HalvexMervoClientData_", "ClientData"});
  }
  size_t next = 0;
  for (const Section& section : sections) {
    order += std::string("<") + section.element + ">";
    int number = 0;
    while (next < members.size() &&
           members[next] == PartFileName(section.prefix, stamp, number + 1)) {
      ++number;
      order += "<File>" + members[next] + "</File>";
      ++next;
    }
    EXPECT_GE(number, 1) << section.element;
    order += std::string("</") + section.element + ">";
  }
  order += "</XmlOrderList>";
  EXPECT_EQ(next + 1, members.size()) << "unexpected member " << members[next];
  EXPECT_GE(std::count_if(members.begin(), members.end(),
                          [](const std::string& m) {
                            return m.rfind("HalvexMervoClientListConfirm_", 0) == 0;
                          }),
            2);
  EXPECT_EQ(PackageMember(package, "XmlOrderList.xml"),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + order + "\r\n");
  EXPECT_TRUE(UnzipTestsFine(package)) << "Info-ZIP cannot decrypt the package";

  // Text parts: windows-1251 with CR LF, the declaration and the root of their section.
  const std::string part = PackageMember(package, PartFileName("HalvexMervoClientList_", stamp, 1));
  EXPECT_EQ(
      part.rfind("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><ClientList EmitentID=\"15\" "
                 "FilialNum=\"1\" CurrDate=\"",
                 0),
      0u)
      << part.substr(0, 200);
  EXPECT_EQ(part.substr(part.size() - 15), "</ClientList>\r\n");
  EXPECT_NE(Cp1251ToUtf8(part).find("<Name>"), std::string::npos);
  const std::string confirm =
      PackageMember(package, PartFileName("HalvexMervoClientListConfirm_", stamp, 1));
  EXPECT_NE(confirm.find(" VersionUtils=\"" HALVEX_VERSION "\" DataType=\"1\">"), std::string::npos)
      << confirm.substr(0, 200);
}

TEST_F(FolderRunTest, JournalOfARunWithoutExtendedLogs) {
  SetInt(kMervoExtendedLogs, 0);
  MakeService();
  Run();
  std::vector<std::string> expected = {"Utility \"Halvex Mervo Out\" started...",
                                       "HALVEX MERVO OUT", program_path_,
                                       "version: " HALVEX_VERSION, "ClientList successful!"};
  const auto lines = JournalLines();
  ASSERT_GE(lines.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // Besides these only the sections' own always lines and the two other section lines, and
  // last the line that says where the package was delivered.
  EXPECT_EQ(lines.back(), "Package delivered to " + sharing_ + service_->last_package_name());
  EXPECT_EQ(lines[lines.size() - 2].rfind("ClientData", 0), 0u);
  EXPECT_TRUE(Contains(lines, "InfoData successful!"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Generating"), std::string::npos) << line;
    EXPECT_NE(line, std::string(60, '-'));
    EXPECT_NE(line, "Prepare to transfer");
    EXPECT_EQ(line.find("moved to the backup"), std::string::npos) << line;
  }
}

TEST_F(FolderRunTest, JournalOfARunWithExtendedLogs) {
  MakeService();
  Run();
  const auto lines = JournalLines();
  const std::string package = work_ + service_->last_package_name();
  const std::vector<std::string> in_order = {
      std::string(60, '-'),
      "HALVEX MERVO OUT",
      program_path_,
      "version: " HALVEX_VERSION,
      "DateSeparator=\".\" ShortDateFormat=\"dd.MM.yyyy\"",
      "Exchange type = 0",
      "Prepare to transfer",
      "     Generating confirm for Halvex Mervo ClientList status (Start)",
      "     Generating confirm for Halvex Mervo ClientList status (End)",
      "     Generating confirm for Halvex Tesvar ClientList status (Start)",
      "     Generating confirm for Halvex Tesvar ClientList status (End)",
      "     Generating Mervo ClientList (Start)",
      "     Generating Mervo ClientList (End)",
      "     Generating Tesvar ClientList (Start)",
      "     Generating Tesvar ClientList (End)",
      "ClientList successful!",
      "Start to transfer",
      package + " copied to " + sharing_,
      package + " moved to the backup",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    if (at < in_order.size() && line == in_order[at]) ++at;
  }
  EXPECT_EQ(at, in_order.size()) << "missing or out of order: "
                                 << in_order[std::min(at, in_order.size() - 1)];
  EXPECT_FALSE(Contains(lines, "     Generating BC ClientList (Start)"));
}

// A package that cannot reach the exchange folder is not delivered: an always line names the
// folder and the reason, the package stays in the working folder (not among the delivered ones
// in "Back") and the run is retried; the retry delivers once the folder is there.
// Left running for months: the service removes its journals and the delivered packages of
// "Back" once older than KeepFilesDays (92 days unless set; 0 keeps everything), while today's
// journal, the younger files and a package that waits for its mail in the working folder stay.
TEST_F(FolderRunTest, OldJournalsAndDeliveredPackagesGoWhatIsStillNeededStays) {
  const auto age = [](const std::string& path, int days) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };
  const auto journal = [this](int days_ago) {
    return journal_folder_ + "/Halvex Mervo Out_" +
           DateTime(DateTime::Now().days() - days_ago).FormatDdMmYyyy('.') + ".log";
  };
  const std::string back = work_ + "Back/";
  const std::string old_package = back + "HalvexMervoClientList_150001_20120614034648123_1.zip";
  const std::string young_package = back + "HalvexMervoClientList_150001_20260101000000000_1.zip";
  const std::string waiting = work_ + "HalvexMervoClientList_150001_20120615034648123_1.zip";
  const struct Case {
    std::optional<int32_t> keep_days;  // none: the default
    bool removes;
  } cases[] = {{std::nullopt, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_days ? std::to_string(*c.keep_days) : "default");
    fs::create_directories(back);
    fs::create_directories(journal_folder_);
    for (const std::string& path :
         {journal(100), journal(30), old_package, young_package, waiting}) {
      WriteFileBytes(path, "x");
    }
    age(old_package, 100);
    age(young_package, 30);
    age(waiting, 100);
    if (c.keep_days) SetInt(kKeepFilesDays, *c.keep_days);
    MakeService();
    Run();
    ASSERT_EQ(FilesIn(sharing_).size(), 1u) << "the run delivered its package";
    EXPECT_TRUE(fs::exists(back + service_->last_package_name()));
    EXPECT_TRUE(fs::exists(journal(0)));
    EXPECT_EQ(fs::exists(journal(100)), !c.removes);
    EXPECT_EQ(fs::exists(old_package), !c.removes);
    for (const std::string& path : {journal(30), young_package, waiting}) {
      EXPECT_TRUE(fs::exists(path)) << path;
    }
    const std::vector<std::string> lines = JournalLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Removed 1 file(s) older than 92 days (KeepFilesDays) from " + back),
              1);  // the first run's
    fs::remove_all(sharing_);
    fs::create_directories(sharing_);
  }
}

TEST_F(FolderRunTest, MissingExchangeFolderIsAnErrorAndTheRunIsRetried) {
  for (const int extended : {0, 1}) {
    SCOPED_TRACE(extended);
    const std::string missing = dir_.path() + "/missing" + std::to_string(extended) + "/";
    SetText(kFolderSharing, missing);
    SetInt(kMervoExtendedLogs, extended);
    MakeService();
    const size_t before = JournalLines().size();
    TimerRun();
    const std::string package = work_ + service_->last_package_name();
    auto lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    // The error line, and after it the setting to mend.
    const auto error = std::find(
        lines.begin(), lines.end(),
        "Error. cannot copy file:" + package + " to " + missing + " (No such file or directory)");
    ASSERT_NE(error, lines.end());
    ASSERT_NE(error + 1, lines.end());
    EXPECT_EQ(error[1],
              "Setting FolderSharing of HKLM\\SOFTWARE\\Halvex\\DBServer = \"" + missing + "\"");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Package delivered", 0) == 0;
    }));
    EXPECT_TRUE(Contains(lines,
                         "Export failed, nothing is delivered. Retry 1 of 3 starts after "
                         "90 second(s)"));
    // The line of the design stays, with extended logs.
    EXPECT_EQ(Contains(lines, "Can not copy file: " + package + "\r\n Code file error: 2"),
              extended == 1);
    EXPECT_TRUE(fs::exists(package));
    EXPECT_FALSE(fs::exists(work_ + "Back/" + service_->last_package_name()));
    EXPECT_TRUE(RetryPending());

    fs::create_directories(missing);
    RetryRun();
    EXPECT_EQ(FilesIn(missing), std::vector<std::string>{service_->last_package_name()});
    EXPECT_TRUE(Contains(JournalLines(),
                         "Package delivered to " + missing + service_->last_package_name()));
    EXPECT_TRUE(fs::exists(work_ + "Back/" + service_->last_package_name()));
    OnMain([this] { service_.reset(); });
  }
}

// With MervoOutFiles on, every part of a run leaves its copy, and the copies hold exactly what
// the package holds (copies made within one millisecond: SectionRunTest in units_test.cc).
TEST_F(FolderRunTest, DebugCopiesHoldWhatThePackageHolds) {
  SetInt(kMaxXMLCutSize, 1024);  // parts of a few rows
  SetInt(kMervoOutFiles, 1);
  MakeService();
  Run();
  const std::string package = PackageIn(sharing_);
  ASSERT_FALSE(package.empty());
  const std::string copies = dir_.path() + "/data/HalvexExport_Out/";
  const std::string unpacked = dir_.File("unpacked") + "/";
  int status = 0;
  RunCommand(
      "python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2], "
      "pwd=bytes.fromhex(sys.argv[3]))' '" +
          package + "' '" + unpacked + "' " + HexEncode(ArchivePasswordText()),
      &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> members = FilesIn(unpacked);
  const std::vector<std::string> copy_names = FilesIn(copies);
  const struct {
    const char* part_prefix;
    const char* copy_prefix;
  } sections[] = {
      {"HalvexMervoClientListConfirm_", "Halvex Mervo Out_LOG_ClientListConfirm_"},
      {"HalvexMervoClientList_", "Halvex Mervo Out_LOG_ClientList_"},
      {"HalvexMervoClientInfo_", "Halvex Mervo Out_LOG_ClientInfo_"},
      {"HalvexMervoClientData_", "Halvex Mervo Out_LOG_ClientData_"},
  };
  for (const auto& section : sections) {
    SCOPED_TRACE(section.part_prefix);
    std::vector<std::string> parts;
    for (const std::string& member : members) {
      if (member.rfind(section.part_prefix, 0) == 0) {
        parts.push_back(ReadFileBytes(unpacked + member));
      }
    }
    std::vector<std::string> kept;
    for (const std::string& name : copy_names) {
      if (name.rfind(section.copy_prefix, 0) == 0) kept.push_back(ReadFileBytes(copies + name));
    }
    EXPECT_GE(parts.size(), 1u);
    std::sort(parts.begin(), parts.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept.size(), parts.size());
    EXPECT_TRUE(kept == parts) << "the copies differ from the parts of the package";
  }
}

// With the folders left to their defaults the data lands in the program's data folder, not
// beside the program; what holds exported data is readable by its owner alone and the folders
// the service makes are writable by nobody else, whatever the umask it was started with.
TEST_F(FolderRunTest, DefaultFoldersHoldDataReadableByItsOwnerOnly) {
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
    registry.DeleteValue(kFolderExport);
    registry.DeleteValue(kFolderSharing);
    registry.DeleteValue(kFolderOut);
  }
  SetInt(kMervoOutFiles, 1);
  const mode_t old_umask = ::umask(0);
  MakeService();
  Run();
  ::umask(old_umask);
  const std::string data = dir_.path() + "/data/HalvexExport_Out/";
  const std::string name = service_->last_package_name();
  ASSERT_FALSE(name.empty());
  auto mode = [](const std::string& path) {
    return static_cast<int>(fs::status(path).permissions() & fs::perms::mask);
  };
  std::vector<std::string> files = {data + "Sharing/" + name, data + "Back/" + name,
                                    journal_->JournalFileName("", DateTime::Now())};
  for (const std::string& copy : FilesIn(data)) files.push_back(data + copy);
  ASSERT_GE(files.size(), 5u) << "debug copies of the sections";
  for (const std::string& file : files) EXPECT_EQ(mode(file), 0600) << file;
  for (const std::string& folder :
       {data, data + "Sharing", data + "Back", dir_.path() + "/logs", dir_.path() + "/data"}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(mode(folder) & 0022, 0) << folder;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(program_folder_), {}), 1) << "only the program";
}

// A working folder that cannot be made (its parent is a file) fails the run; the journal names
// the setting after the run's error line.
TEST_F(FolderRunTest, WorkingFolderThatCannotBeMadeIsNamed) {
  WriteFileBytes(dir_.File("a-file"), "");
  const std::string folder = dir_.File("a-file") + "/work/";
  SetText(kFolderExport, folder);
  MakeService();
  Run();
  const auto lines = JournalLines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Export ERROR! (", 0) == 0;
  });
  ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(error[1],
            "Setting FolderExport of HKLM\\SOFTWARE\\Halvex\\DBServer = \"" + folder + "\"");
  EXPECT_TRUE(RetryPending());
}

// An empty exchange folder is no folder: the run is not made (never into the root of the file
// system), with an always line and an event; mail delivery does not need the folder.
TEST_F(FolderRunTest, EmptyExchangeFolderIsAnErrorAtTheStartOfTheRun) {
  for (const int type_change : {1, 0}) {  // mail first: the event log must not have the line
    SCOPED_TRACE(type_change);
    SetText(kFolderSharing, "");
    SetInt(kTypeChange, type_change);
    SetText(kSMTPServer, "127.0.0.1", MervoSmtpKey);
    SetText(kSMTPSender, "mervo@centre.example", MervoSmtpKey);
    SetText(kSMTPGet, "web@side.example", MervoSmtpKey);
    MakeService();
    const std::string error = "Error. The exchange folder (FolderSharing) is empty: no export";
    const size_t before = JournalLines().size();
    Run();
    std::vector<std::string> lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    const bool refused = type_change == 0;
    EXPECT_EQ(Contains(lines, error), refused);
    if (refused) {
      const auto at = std::find(lines.begin(), lines.end(), error);
      ASSERT_NE(at + 1, lines.end());
      EXPECT_EQ(at[1], "Setting FolderSharing of HKLM\\SOFTWARE\\Halvex\\DBServer = \"\"");
    }
    EXPECT_EQ(EventLogText().find(error) != std::string::npos, refused);
    EXPECT_EQ(Contains(lines, "ClientData successful!"), !refused);
    if (refused) {
      EXPECT_FALSE(RetryPending()) << "a retry cannot mend a setting";
      EXPECT_TRUE(service_->last_stamp().empty());
      for (const auto& entry : fs::directory_iterator("/")) {
        EXPECT_NE(entry.path().filename().string().rfind("HalvexMervoClientList_", 0), 0u);
      }
    }
    OnMain([this] { service_.reset(); });
  }
}

// A connection that fails ends the run without files; after its error line the journal names
// the settings it comes from: the logon that the server refused, or the server that was not
// found.
TEST_F(FolderRunTest, FailedConnectionEndsTheRunWithoutFilesAndNamesItsSettings) {
  struct Case {
    const char* name;
    const char* server_name;  // nullptr: the cluster's
    const char* password;     // nullptr: the right one
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"refused login",
       nullptr,
       "wrong password",
       {"Setting DBUserName of HKLM\\SOFTWARE\\Halvex\\DBServer = \"" + cluster_->user() + "\"",
        "Setting DBPassword of HKLM\\SOFTWARE\\Halvex\\DBServer = (a secret, not shown)"}},
      {"unknown server",
       "NO_SUCH_SERVER",
       nullptr,
       {"Setting ServerName of HKLM\\SOFTWARE\\Halvex\\DBServer = \"NO_SUCH_SERVER\"",
        "Setting OraHome of HKLM\\SOFTWARE\\Halvex\\DBServer = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRunSettings();
    if (c.server_name != nullptr) SetText(kServerName, c.server_name);
    if (c.password != nullptr) {
      platform::Registry registry;
      ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
      WriteAccountValue(registry, kDBPassword, c.password);
    }
    MakeService();
    const size_t before = JournalLines().size();
    Run();
    std::vector<std::string> lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Connect ERROR! (", 0) == 0;
    });
    ASSERT_NE(error, lines.end());
    ASSERT_GE(lines.end() - error, 4);
    EXPECT_EQ(std::vector<std::string>(error + 1, error + 3), c.named);
    EXPECT_EQ(error[3],
              "Export failed, nothing is delivered. Retry 1 of 3 starts after 90 second(s)");
    EXPECT_TRUE(FilesIn(work_).empty());
    EXPECT_TRUE(FilesIn(sharing_).empty());
    EXPECT_TRUE(service_->last_stamp().empty());
    OnMain([this] { service_.reset(); });
  }
}

TEST_F(FolderRunTest, SchemaThatCannotBeAppliedIsLoggedAndTheRunGoesOn) {
  SetText(kShema, "");  // the rewriting refuses an empty schema
  MakeService();
  Run();
  const auto lines = JournalLines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Connect ERROR! (", 0) == 0;
  });
  ASSERT_NE(error, lines.end());
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(error[1], "Setting Shema of HKLM\\SOFTWARE\\Halvex\\DBServer = \"\"");
  // The components kept the schema they were made with, which holds the package here.
  EXPECT_EQ(FilesIn(sharing_).size(), 1u);
}

// A failing text section ends the run, which removes what it wrote; the next run starts its
// sections from closed cursors.
TEST_F(FolderRunTest, FailedSectionRemovesItsFilesAndTheNextRunStartsAfresh) {
  SetInt(kMaxXMLCutSize, 1024);
  MakeService();
  // The tick comes after a few rows: the ClientList part is full and its Mervo pass stops with
  // the cursor open before the failing Tesvar pass.
  OnMain([this] { service_->RestartRowTick(990); });
  cluster().Execute(
      "INSERT INTO vastron5.halvex_test_switch VALUES ('p_get_client_list_tesvar2', '*')");
  Run();
  cluster().Execute("DELETE FROM vastron5.halvex_test_switch");
  const auto lines = JournalLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Export ERROR! (", 0) == 0 && l.find("refused by a test switch") != l.npos;
  }));
  EXPECT_FALSE(Contains(lines, "ClientList successful!"));
  EXPECT_TRUE(FilesIn(sharing_).empty());
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{}) << "the failed run left files behind";

  Run();
  const std::string package = PackageIn(sharing_);
  ASSERT_FALSE(package.empty());
  const std::string part =
      PackageMember(package, PartFileName("HalvexMervoClientList_", service_->last_stamp(), 1));
  // The whole section again from its first row: the rows left open by the failed run are gone.
  size_t rows = 0;
  for (size_t pos = 0; (pos = part.find("<Client>", pos)) != std::string::npos; ++pos) ++rows;
  EXPECT_NE(part.find(" DataType=\"3\" DataTypeTotal=\"" + std::to_string(rows) + "\">"),
            std::string::npos)
      << rows << " rows in " << part.substr(0, 200);
}

// The stop waits for a run in progress on the main thread before it closes the journal.
TEST_F(FolderRunTest, StopWaitsForTheRunInProgress) {
  SetInt(kInterval, 24);
  SetInt(kIsAutoStart, 1, MervoScheduleKey);
  SetInt(kScheduleType, 1, MervoScheduleKey);
  SetInt(kRepeatEveryTimeHMS, 2, MervoScheduleKey);
  SetText(kTimeList, "", MervoScheduleKey);
  MakeService(false);
  // Hold the clients' table so that the run blocks inside its first section.
  PGconn* blocker = PQconnectdb(cluster().superuser_conninfo().c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK);
  PQclear(PQexec(blocker, "BEGIN; LOCK TABLE vastron5.halvex_client IN ACCESS EXCLUSIVE MODE"));
  bool started = false;
  service_->ServiceStart(started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(Eventually([this] { return Contains(JournalLines(), "Prepare to transfer"); }));
  auto stop = std::async(std::launch::async, [this] {
    bool stopped = false;
    service_->ServiceStop(stopped);
    return stopped;
  });
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout)
      << "the stop did not wait for the run";
  PQclear(PQexec(blocker, "COMMIT"));
  PQfinish(blocker);
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  const auto lines = JournalLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Utility \"Halvex Mervo Out\" finished...");
  EXPECT_TRUE(Contains(lines, "ClientList successful!"));
  EXPECT_TRUE(Contains(lines, "AutoStarting..."));
  EXPECT_TRUE(Contains(lines, "Next proccess starts after 1 day(s) 0:00:00"));
  EXPECT_EQ(FilesIn(sharing_).size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
