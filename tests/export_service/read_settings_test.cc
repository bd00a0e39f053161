// ReadSettings: defaults, the order of reading, the journal's first lines and the mail checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/eventlog/eventlog_file.h"
#include "platform/registry/registry.h"
#include "tests/export_service/export_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to ExportTest but a suite name of its own. The tests write the registry first and
// call MakeService after that, because the settings are read while the service starts.
class ReadSettingsTest : public ExportTest {};

// No setting is written before MakeService, so the values checked here are what the read falls
// back to when the registry holds nothing.
TEST_F(ReadSettingsTest, EmptyMachineGivesTheDefaults) {
  TsrvHalvexExport_Out& s = MakeService();
  EXPECT_EQ(s.settings().server_name, "VASTRON");
  EXPECT_EQ(s.settings().schema, "VASTRON5");
  EXPECT_EQ(s.settings().interval, 86400);
  EXPECT_EQ(s.settings().source_data, 1);
  EXPECT_EQ(s.settings().client_type, 0);
  EXPECT_EQ(s.settings().exchange_type, 0);
  EXPECT_EQ(s.settings().trn_date, DateTime(38718.0));
  EXPECT_EQ(s.settings().prices, "1111011");
  EXPECT_FALSE(s.settings().extended_logs);
  EXPECT_EQ(s.settings().retry_interval, 90);
  EXPECT_EQ(s.settings().retry_limit, 3);
  EXPECT_EQ(s.settings().max_part_size, 1500000);
  EXPECT_EQ(s.settings().debug_copies, 0);
  // The data folders are the program's data folder, never the program's own folder.
  const std::string data = dir_.path() + "/data/HalvexExport_Out/";
  // The work folder ends in a slash, and the sharing folder is built by plain concatenation onto
  // it. Code that joins a file name to either folder relies on that slash.
  EXPECT_EQ(s.settings().work_folder, data);
  EXPECT_EQ(s.settings().sharing_folder, data + "Sharing/");
  // The start creates this folder on disk as well as naming it in the settings. The test for a
  // damaged store checks the opposite.
  EXPECT_TRUE(fs::is_directory(data + "Sharing"));
  EXPECT_FALSE(fs::exists(program_folder_ + "Sharing"));
  // Without the SMTP subkey the mail fields stay empty, the port 0 (not 25); the marker is set.
  EXPECT_EQ(s.settings().smtp.port, 0);
  EXPECT_EQ(s.settings().smtp.server, "");
  EXPECT_EQ(s.settings().mail_marker, "MervoToWeb");
  // The journal is in the journal folder.
  EXPECT_EQ(journal_->JournalFileName("", DateTime::Now()).rfind(dir_.path() + "/logs/", 0), 0u);
  // The journal file exists after a start with no journal folder set, so opening it does not
  // depend on FolderOut being in the registry.
  EXPECT_TRUE(fs::exists(journal_->JournalFileName("", DateTime::Now())));
}

// A damaged registry store holds no settings to run on: the start fails with the reason in
// the event log, and nothing of the built-in defaults (folders, server) is taken.
TEST_F(ReadSettingsTest, ADamagedStoreFailsTheStartInsteadOfRunningOnDefaults) {
  // One write is needed first, so that there is a store file with content to damage.
  SetText(kServerName, "halvex");
  const std::string store = dir_.File("registry.db");
  // The write-ahead log has to be empty. Content still waiting there could be read in place of the
  // page damaged below, and the start would then succeed.
  ASSERT_EQ(fs::file_size(store + "-wal"), 0u);
  std::string bytes = ReadFileBytes(store);
  // Two pages of 4096 bytes must exist, because the bytes replaced next are 4104 to 4167, inside
  // the second page. In a shorter file they would lie past the end.
  ASSERT_GE(bytes.size(), 2u * 4096);
  bytes.replace(4096 + 8, 64, std::string(64, '\x55'));  // the second page's header
  WriteFileBytes(store, bytes);

  // The test calls ServiceStart itself, so that the exception reaches EXPECT_THROW. The start does
  // throw here, whereas a setting of the wrong type or a journal folder that cannot be made is
  // only reported in the event log.
  TsrvHalvexExport_Out& s = MakeService(false);
  bool started = true;
  EXPECT_THROW(s.ServiceStart(started), platform::RegistryStoreDamaged);
  const std::string events = EventLogText();
  EXPECT_NE(events.find("ERROR Init on \"Halvex Mervo Out\" (The registry store " + store +
                        " is damaged ("),
            std::string::npos)
      << events;
  // The sharing folder is made on an ordinary start, so its absence shows that the start stopped
  // before acting on the default folders.
  EXPECT_FALSE(fs::exists(dir_.path() + "/data/HalvexExport_Out/Sharing"));
  EXPECT_NE(s.settings().server_name, "VASTRON");
}

// One row of the settings table: write puts values into the registry before the service is made,
// and check looks at the settings that were read from them.
struct SettingsCase {
  const char* name;
  // The parameter is the base fixture, because SettingsCaseTest is declared only further down. The
  // rows cast it back to reach the setters, which is valid because TEST_P passes its own fixture
  // object.
  std::function<void(ExportTest&)> write;
  // The second argument is the test's own folder, known only at run time, from which a row builds
  // the path it expects.
  std::function<void(const TsrvHalvexExport_Out&, const std::string& dir)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// The using declarations make the setters public, since the lambdas in the table are not members
// of the fixture.
class SettingsCaseTest : public ExportTest, public ::testing::WithParamInterface<SettingsCase> {
 public:
  using ExportTest::SetInt;
  using ExportTest::SetText;
};

TEST_P(SettingsCaseTest, Reads) {
  // Written before the row's own values, so a row may still replace the journal folder.
  SetText(kFolderOut, journal_folder_);
  GetParam().write(*this);
  GetParam().check(MakeService(), dir_.path());
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsCaseTest,
    ::testing::Values(
        SettingsCase{"FolderExportGetsASlash",
                     [](ExportTest& t) {
                       static_cast<SettingsCaseTest&>(t).SetText(kFolderExport, "/srv/export");
                     },
                     [](const TsrvHalvexExport_Out& s, const std::string&) {
                       EXPECT_EQ(s.settings().work_folder, "/srv/export/");
                     }},
        SettingsCase{
            "EmptyFolderExportIsTheDataFolder",
            [](ExportTest& t) { static_cast<SettingsCaseTest&>(t).SetText(kFolderExport, ""); },
            [](const TsrvHalvexExport_Out& s, const std::string& dir) {
              // A value that is present but empty counts as missing: the result is the same folder
              // as on an empty machine.
              EXPECT_EQ(s.settings().work_folder, dir + "/data/HalvexExport_Out/");
            }},
        SettingsCase{
            "EmptyFolderSharingStaysEmpty",
            [](ExportTest& t) { static_cast<SettingsCaseTest&>(t).SetText(kFolderSharing, " "); },
            [](const TsrvHalvexExport_Out& s, const std::string&) {
              // The stored blank is read as an empty string, and unlike FolderExport an empty
              // value is not replaced by the default folder under the data folder.
              EXPECT_EQ(s.settings().sharing_folder, "");
            }},
        SettingsCase{
            "ExtendedLogsOnlyForOne",
            [](ExportTest& t) { static_cast<SettingsCaseTest&>(t).SetInt(kMervoExtendedLogs, 2); },
            [](const TsrvHalvexExport_Out& s, const std::string&) {
              // The flag is compared with 1 and not merely tested for being nonzero, so 2 leaves
              // the extended logs off.
              EXPECT_FALSE(s.settings().extended_logs);
            }},
        SettingsCase{
            "CutSize1024IsTaken",
            [](ExportTest& t) { static_cast<SettingsCaseTest&>(t).SetInt(kMaxXMLCutSize, 1024); },
            [](const TsrvHalvexExport_Out& s, const std::string&) {
              // This is the lower limit itself: 1024 is accepted, while 1023 is refused in the
              // test below and replaced by 1500000.
              EXPECT_EQ(s.settings().max_part_size, 1024);
            }},
        SettingsCase{"SmtpSubkeyWithoutPortGives25",
                     [](ExportTest& t) {
                       // Writing any value creates the subkey, and its presence is what changes
                       // the default port from 0 to 25.
                       static_cast<SettingsCaseTest&>(t).SetText(kSMTPServer, "mail", MervoSmtpKey);
                     },
                     [](const TsrvHalvexExport_Out& s, const std::string&) {
                       EXPECT_EQ(s.settings().smtp.port, 25);
                       EXPECT_EQ(s.settings().smtp.server, "mail");
                     }},
        SettingsCase{
            "TypeChange2DoesNotCheckTheMailSettings",
            [](ExportTest& t) { static_cast<SettingsCaseTest&>(t).SetInt(kTypeChange, 2); },
            [](const TsrvHalvexExport_Out& s, const std::string&) {
              EXPECT_EQ(s.settings().exchange_type, 2);
            }}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(ReadSettingsTest, RefusedCutSizeIsTheFirstJournalLine) {
  SetText(kFolderOut, journal_folder_);
  SetInt(kMaxXMLCutSize, 1023);
  TsrvHalvexExport_Out& s = MakeService();
  EXPECT_EQ(s.settings().max_part_size, 1500000);
  const auto lines = JournalLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Too small cash memory (1023 bytes) for Export! ");
  // The line shows the stored value, 1023, and not the 1500000 that is used in its place.
  EXPECT_EQ(lines[1], "Setting MaxXMLCutSize of HKLM\\SOFTWARE\\Halvex\\DBServer = 1023");
  EXPECT_EQ(lines[2], "Utility \"Halvex Mervo Out\" started...");
}

// A journal folder that cannot be made (its parent is a file): the event of the failed settings
// read, and after it an event naming the setting.
TEST_F(ReadSettingsTest, JournalFolderThatCannotBeMadeIsNamed) {
  WriteFileBytes(dir_.File("a-file"), "");
  const std::string folder = dir_.File("a-file") + "/journal";
  SetText(kFolderOut, folder);
  // The start returns normally although the settings read failed, so the event log is where the
  // failure shows.
  MakeService();
  const std::vector<platform::EventRecord> records =
      platform::ReadEventLogFile(dir_.File("events.txt"));
  const auto at = std::find_if(records.begin(), records.end(), [](const auto& r) {
    return r.text.rfind("ERROR Init on \"Halvex Mervo Out\" (Error. Creating journal file. ", 0) ==
           0;
  });
  ASSERT_NE(at, records.end()) << EventLogText();
  // The next record is read below, so it must exist. The ASSERT ends the test before an iterator
  // past the last record is dereferenced.
  ASSERT_NE(at + 1, records.end()) << EventLogText();
  EXPECT_EQ(at[1].text,
            "Setting FolderOut of HKLM\\SOFTWARE\\Halvex\\DBServer = \"" + folder + "\"");
}

TEST_F(ReadSettingsTest, AccountValuesAreUnscrambledAndTextFormsConverted) {
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, true));
    WriteAccountValue(registry, kSMTPPass, "secret");
    // A login stored as text holds the scrambled form itself.
    registry.WriteString(kSMTPLogin, XorWithAccountKey("mailer"));
  }
  TsrvHalvexExport_Out& s = MakeService();
  EXPECT_EQ(s.settings().smtp.password, "secret");
  EXPECT_EQ(s.settings().smtp.login, "mailer");
  platform::Registry registry;
  ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, false));
  // The read also writes back: the login stored as text above is now binary in the registry, still
  // readable as "mailer" through the settings.
  EXPECT_EQ(registry.GetDataType(kSMTPLogin), platform::RegType::kBinary);
}

// One row of the mail checks. The fields error and setting are either both null, for a start that
// succeeds, or both set.
struct MailCheckCase {
  const char* name;
  int use_authentication;
  const char* server;
  const char* login;
  const char* password;
  const char* sender;
  const char* receiver;
  const char* error;    // nullptr: no error
  const char* setting;  // the value of the SMTP subkey that the error names
};

void PrintTo(const MailCheckCase& c, std::ostream* os) { *os << c.name; }

// No using declarations are needed here, because the test body calls the setters itself and the
// rows hold plain values.
class MailCheckTest : public ExportTest, public ::testing::WithParamInterface<MailCheckCase> {};

TEST_P(MailCheckTest, FirstMissingValueIsReportedToTheEventLog) {
  const MailCheckCase& c = GetParam();
  SetText(kFolderOut, journal_folder_);
  // Exchange type 1 makes the service check the mail settings. With another type the missing
  // values below would not be reported.
  SetInt(kTypeChange, 1);
  // Every value is written even when it is empty, so the subkey exists in each case and a missing
  // value means an empty one.
  SetInt(kSMTPUseAuthentication, c.use_authentication, MervoSmtpKey);
  SetText(kSMTPServer, c.server, MervoSmtpKey);
  SetText(kSMTPSender, c.sender, MervoSmtpKey);
  SetText(kSMTPGet, c.receiver, MervoSmtpKey);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, true));
    WriteAccountValue(registry, kSMTPLogin, c.login);
    WriteAccountValue(registry, kSMTPPass, c.password);
  }
  MakeService();
  const std::string events = EventLogText();
  const auto lines = JournalLines();
  if (c.error == nullptr) {
    EXPECT_EQ(events.find("ERROR Init"), std::string::npos) << events;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Utility \"Halvex Mervo Out\" started...");
  } else {
    // The error, and in an event of its own after it the setting to mend.
    const std::string error =
        std::string("ERROR Init on \"Halvex Mervo Out\" (Error. Preparation mail. ") + c.error +
        ")";
    // The event quotes the value as stored, which is empty in each failing case, hence the closing
    // pair of quotes.
    const std::string setting = std::string("Setting ") + c.setting +
                                " of HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo = \"\"";
    const std::vector<platform::EventRecord> records =
        platform::ReadEventLogFile(dir_.File("events.txt"));
    const auto at = std::find_if(records.begin(), records.end(),
                                 [&](const platform::EventRecord& r) { return r.text == error; });
    ASSERT_NE(at, records.end()) << events;
    ASSERT_NE(at + 1, records.end()) << events;
    EXPECT_EQ(at[1].text, setting);
    EXPECT_EQ(at[1].type, platform::EventType::kError);
    EXPECT_TRUE(lines.empty()) << "the started line is not written";
  }
}

// Rows leave later values empty too, which fixes the order of the checks. NoServer lacks all five
// values yet names the server, NoLogin also lacks the password, and NoPassword also lacks both
// addresses. With authentication 0, an empty login and password are passed over, so NoSender gets
// as far as the sender.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailCheckTest,
    ::testing::Values(
        MailCheckCase{"Complete", 1, "mail", "u", "p", "from@x", "to@x", nullptr, nullptr},
        MailCheckCase{"NoServer", 1, "", "", "", "", "", "Error. SMTP server is not set!",
                      kSMTPServer},
        MailCheckCase{"NoLogin", 1, "mail", "", "", "", "", "Error. Login is not set!", kSMTPLogin},
        MailCheckCase{"NoPassword", 1, "mail", "u", "", "", "", "Error. Password is not set!",
                      kSMTPPass},
        MailCheckCase{"NoLoginNeeded", 0, "mail", "", "", "from@x", "to@x", nullptr, nullptr},
        MailCheckCase{"NoSender", 0, "mail", "", "", "", "to@x",
                      "Error. Sender address is not set!", kSMTPSender},
        MailCheckCase{"NoReceiver", 0, "mail", "", "", "from@x", "",
                      "Error. Receiver address is not set!", kSMTPGet}),
    [](const ::testing::TestParamInfo<MailCheckCase>& info) { return info.param.name; });

TEST_F(ReadSettingsTest, ValueOfTheWrongTypeStopsTheReadAndGoesToTheEventLog) {
  SetText(kFolderOut, journal_folder_);
  SetInt(kServerName, 5);  // a number where text is expected
  // The number 2 differs from both the default 1 and the initial 0, so the check below can tell a
  // value that was read, one that was defaulted and one that was never reached.
  SetInt(kSourceData, 2);
  TsrvHalvexExport_Out& s = MakeService();
  EXPECT_NE(EventLogText().find("ERROR Init on \"Halvex Mervo Out\" ("), std::string::npos);
  EXPECT_EQ(s.settings().source_data, 0)
      << "values after the failing one keep their initial values";
  // The setting that failed stays empty as well and does not fall back to the default "VASTRON".
  EXPECT_EQ(s.settings().server_name, "");
  // FolderOut is valid here, but the read stops before the journal is opened, so the error can
  // only be found in the event log.
  EXPECT_FALSE(journal_->IsOpen());
}

}  // namespace
}  // namespace halvex::testing
