// The settings an object reads at its creation: defaults, the flag rule, the journal folder and
// the kept-copy prefix, the Database logon, and a settings key that cannot be written.
#include "common/settings.h"

#include <unistd.h>

#include "common/journal.h"
#include "common/registry_binary_string.h"
#include "intake_com_server/halvex_export_in_impl.h"
#include "intake_com_server/intake_server.h"
#include "platform/eventlog/eventlog_file.h"
#include "tests/fixtures/journal_fault_env.h"
#include "tests/intake_com_server/intake_server_fixture.h"

namespace halvex::testing {
namespace {

// Removes the FolderIn value that the base constructor stores, so that each test starts without a
// configured journal folder. A test that wants one stores it again before it makes the object.
class ObjectSettingsTest : public IntakeServerTest {
 protected:
  ObjectSettingsTest() : program_folder_(dir_.File("program") + "/") {
    platform::Registry registry;
    registry.OpenKey(SettingsKey, true);
    registry.DeleteValue(kFolderIn);
  }

  std::string program_folder_;
};

// With no FolderIn the journal is expected in the folder named by HALVEX_LOG_DIR, while the kept
// copies go below HALVEX_DATA_DIR. Both were set by the fixture's constructor. The journal path is
// compared by its start only, because the rest of the name changes with the date.
TEST_F(ObjectSettingsTest, MissingValuesTakeTheirDefaults) {
  Journal journal(kComIntakeJournal);
  THalvexExportIn object(journal);
  EXPECT_EQ(object.server_name(), "VASTRON");
  EXPECT_EQ(object.schema(), "VASTRON5");
  EXPECT_EQ(object.client_home(), 0);
  EXPECT_EQ(object.mervo_in_files(), 0);
  EXPECT_FALSE(object.extended_logs());
  EXPECT_EQ(object.folder_in(), "");
  EXPECT_EQ(object.db_user_name(), "");
  EXPECT_EQ(object.intake_record_days(), 42);
  // The journal lies in the journal folder, the kept copies in the program's data folder.
  EXPECT_EQ(journal.JournalPath().rfind(dir_.File("default-logs/Halvex Mervo In_"), 0), 0u);
  EXPECT_EQ(object.xml_copy_prefix(), dir_.File("data/HalvexExportIn/Halvex Mervo In_"));
  EXPECT_EQ(object.HalvexExportInVersion(), "1.0");
}

// Every value stored here differs from the default checked in the test above, so a setting that
// was not read would show. All of them are written before the object is made, since it reads them
// at its creation.
TEST_F(ObjectSettingsTest, StoredValuesAreTaken) {
  SetString(kServerName, "ORCL");
  SetString(kShema, "OTHER");
  SetInteger(kOraHome, 2);
  SetInteger(kMervoInFiles, 1);
  SetString(kFolderIn, journal_folder_);
  SetString(kDBUserName, "exchange");
  SetInteger(kIntakeRecordDays, 7);
  {
    platform::Registry registry;
    registry.OpenKey(SettingsKey, true);
    WriteAccountValue(registry, kDBPassword, "secret");
  }
  Journal journal(kComIntakeJournal);
  THalvexExportIn object(journal);
  EXPECT_EQ(object.server_name(), "ORCL");
  EXPECT_EQ(object.schema(), "OTHER");
  EXPECT_EQ(object.client_home(), 2);
  EXPECT_EQ(object.mervo_in_files(), 1);
  EXPECT_EQ(object.db_user_name(), "exchange");
  EXPECT_EQ(object.intake_record_days(), 7);
  // The journal follows FolderIn; the copies stay in the program's data folder.
  EXPECT_EQ(journal.JournalPath().rfind(journal_folder_ + "/Halvex Mervo In_", 0), 0u);
  EXPECT_EQ(object.xml_copy_prefix(), dir_.File("data/HalvexExportIn/Halvex Mervo In_"));
  // JournalCount reads from journal_folder_, so finding the line once also shows that the object
  // really wrote to the folder given by FolderIn.
  EXPECT_EQ(JournalCount("HALVEX MERVO IN initialization..."), 1);
}

// The flag is on for exactly 1. Other nonzero numbers, here 2 and -1, leave it off, so a plain
// test for nonzero would fail two of the four cases.
TEST_F(ObjectSettingsTest, ExtendedLogsOnlyForOne) {
  const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value);
    SetInteger(kMervoExtendedLogs, value);
    Journal journal(kComIntakeJournal, nullptr, program_folder_);
    THalvexExportIn object(journal);
    EXPECT_EQ(object.extended_logs(), on);
  }
}

// The first object is made with the key deleted and must leave the key behind. The second is made
// after ORCL was stored and the key protected; it still reports VASTRON, so a protected key yields
// the default even where a value is stored.
TEST_F(ObjectSettingsTest, SettingsKeyIsCreatedAndAProtectedOneGivesDefaults) {
  {
    platform::Registry registry;
    registry.DeleteKey(SettingsKey);
  }
  {
    Journal journal(kComIntakeJournal, nullptr, program_folder_);
    THalvexExportIn object(journal);
  }
  platform::Registry registry;
  EXPECT_TRUE(registry.KeyExists(SettingsKey));
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  registry.WriteString(kServerName, "ORCL");
  registry.SetProtected(SettingsKey, true);
  Journal journal(kComIntakeJournal, nullptr, program_folder_);
  THalvexExportIn object(journal);
  EXPECT_EQ(object.server_name(), "VASTRON");
}

TEST_F(ObjectSettingsTest, JournalThatCannotBeOpenedFailsTheObject) {
  WriteFileBytes(dir_.File("file"), "");
  // No folder can be created below a plain file, so the journal cannot be opened and the
  // constructor is expected to throw JournalError.
  SetString(kFolderIn, dir_.File("file") + "/below");  // a folder below a plain file
  Journal journal(kComIntakeJournal, nullptr, program_folder_);
  try {
    THalvexExportIn object(journal);
    FAIL() << "made without a journal";
  } catch (const JournalError& e) {
    // Only the start of the message is compared, because the reason that follows the colon is not
    // fixed here.
    EXPECT_EQ(
        std::string(e.what()).rfind("Error. Creating journal file \"Halvex Mervo In.log\": ", 0),
        0u);
  }
}

}  // namespace
}  // namespace halvex::testing

namespace halvex::testing {
namespace {

TEST_F(ObjectSettingsTest, LineThatCannotBeWrittenGoesToTheEventLog) {
  // Declared before the journal, which keeps a pointer to it, so that it is destroyed after the
  // journal.
  JournalFaultEnv env;
  Journal journal(kComIntakeJournal, &env, program_folder_);
  THalvexExportIn object(journal);
  // Writes fail only once the object exists. Lines written by the constructor thus reach the
  // journal, and the single event expected below can come only from this WriteLog call.
  env.FailWrites(true);
  object.WriteLog("ERROR on connect: refused", true);
  env.FailWrites(false);
  const auto events = platform::ReadEventLogFile(dir_.File("events.log"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Halvex Web In Srvc");
  EXPECT_EQ(events[0].type, platform::EventType::kInformation);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].event_id, 1u);
  // "hh:mm:ss.zzz> " + the line
  EXPECT_EQ(events[0].text.substr(12), "> ERROR on connect: refused");
}

// The combined cases fix the precedence: an unknown argument outweighs help, and help outweighs
// registration even when it comes later. With -embedding followed by /regserver the result is
// kEmbedding. A bare word without slash or hyphen counts as unknown.
TEST(ServerSwitchTest, SwitchesAreMatchedWithoutCaseWithSlashOrHyphen) {
  const std::pair<std::vector<std::string>, ServerSwitch> cases[] = {
      {{"/regserver"}, ServerSwitch::kRegServer},
      {{"-REGSERVER"}, ServerSwitch::kRegServer},
      {{"/UnRegServer"}, ServerSwitch::kUnregServer},
      {{"-Embedding"}, ServerSwitch::kEmbedding},
      {{"/AUTOMATION"}, ServerSwitch::kEmbedding},
      {{"--regserver"}, ServerSwitch::kRegServer},
      {{"-embedding", "/regserver"}, ServerSwitch::kEmbedding},
      {{"--help"}, ServerSwitch::kHelp},
      {{"/?"}, ServerSwitch::kHelp},
      {{"-regserver", "-h"}, ServerSwitch::kHelp},
      // Anything the server does not know is an error, beside known switches too.
      {{"regserver"}, ServerSwitch::kWrong},
      {{"/regserverx"}, ServerSwitch::kWrong},
      {{"/other", "-embedding"}, ServerSwitch::kWrong},
      {{"--help", "-x"}, ServerSwitch::kWrong},
      {{"-"}, ServerSwitch::kWrong},
      {{}, ServerSwitch::kNone},
  };
  for (const auto& [args, expected] : cases) {
    // back() is undefined on an empty vector, so the case without arguments needs its own label.
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    EXPECT_EQ(ParseServerSwitch(args), expected);
  }
}

}  // namespace
}  // namespace halvex::testing
