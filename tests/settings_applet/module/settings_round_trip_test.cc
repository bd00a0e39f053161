// The double-click of the applet module: every setting read into the form and written back,
// defaults for missing values, account values kept scrambled, the write order, the prices.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>
#include <variant>

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/database/session.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/module/am_dcom_config.h"
#include "settings_applet/module/value_type_check.h"
#include "settings_applet/schedule/time_table.h"
#include "tests/fixtures/forked.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/settings_applet/module/module_test_support.h"

namespace halvex::testing {
namespace {

using applet::TamDCOMConfig;
using applet::TfmConfig;
using platform::RegType;

// Text as the user would type it. Being a type of its own lets the variant tell a login or
// password from an ordinary string, so that Put stores it scrambled and as binary.
struct Account {
  std::string plain;
};
using Setting = std::variant<int32_t, std::string, double, Account>;

// One registry value to store beforehand. The key and name are held as pointers and not copied, so
// a Value must not outlive the texts they point to.
struct Value {
  const char* key;
  const char* name;
  Setting value;
};

// A stored value: its type and bytes.
struct Stored {
  RegType type;
  std::string bytes;
  // Compares type and bytes together, so the same bytes under another registry type count as a
  // change. Whole snapshots are compared through this too.
  bool operator==(const Stored&) const = default;
};
using Snapshot = std::map<std::string, Stored>;

class SettingsRoundTripTest : public AppletTest {
 protected:
  // Stores one value in the registry type that its variant alternative stands for, creating the
  // key if needed. The ASSERT leaves only this helper, so the calling test goes on after a failed
  // open.
  void Put(const Value& value) {
    ASSERT_TRUE(Reg().OpenKey(value.key, true));
    // A variant holds exactly one alternative, so exactly one of these four get_if tests succeeds
    // and one value is written.
    if (auto* i = std::get_if<int32_t>(&value.value)) Reg().WriteInteger(value.name, *i);
    if (auto* s = std::get_if<std::string>(&value.value)) Reg().WriteString(value.name, *s);
    if (auto* d = std::get_if<double>(&value.value)) Reg().WriteFloat(value.name, *d);
    if (auto* a = std::get_if<Account>(&value.value)) {
      // Conversion to windows-1251 has to come before the scrambling, because the scrambled bytes
      // are those of the code page. "секрет" is thus scrambled as 6 bytes, not as the 12 it takes
      // in UTF-8.
      std::string scrambled = XorWithAccountKey(Utf8ToCp1251(a->plain));
      // The length is passed explicitly because an XOR can yield a zero byte, which must not end
      // the value.
      Reg().WriteBinaryData(value.name, scrambled.data(), scrambled.size());
    }
    Reg().CloseKey();
  }

  // Prepares the schedule key with automatic start on. This key is not among those Take reads, so
  // tests that care about the schedule look at it directly. The number of the "every N" schedule
  // is not here: it is kInterval under the settings key.
  void PutSchedule(int type, int unit, const std::string& times) {
    ASSERT_TRUE(Reg().OpenKey(MervoScheduleKey, true));
    Reg().WriteInteger(kIsAutoStart, 1);
    Reg().WriteInteger(kScheduleType, type);
    Reg().WriteInteger(kRepeatEveryTimeHMS, unit);
    Reg().WriteString(kTimeList, times);
    Reg().CloseKey();
  }

  // Collects every value of the settings key and the two mail keys, indexed as "key|name" so that
  // equal names under different keys stay apart. Comparing two snapshots shows additions,
  // removals, and changes of type or content.
  Snapshot Take() {
    Snapshot snapshot;
    for (const char* key : {SettingsKey, MervoSmtpKey, MervoPop3Key}) {
      // A key that cannot be opened is skipped, so a missing key and a key without values give the
      // same snapshot. Tests that need the difference ask KeyExists.
      if (!Reg().OpenKeyReadOnly(key)) continue;
      for (const std::string& name : Reg().GetValueNames()) {
        RegType type;
        // ReadRaw fills in the type through the pointer, so it must finish before the pair is
        // stored on the next line.
        std::string bytes = Reg().ReadRaw(name, &type);
        snapshot[std::string(key) + "|" + name] = {type, bytes};
      }
      Reg().CloseKey();
    }
    return snapshot;
  }

  // Looks the value up in a fresh snapshot, so it sees what is stored now, but only under the
  // three keys Take covers. A missing value gives nullopt, which compares unequal to any Stored,
  // so EXPECT_EQ on the result fails cleanly.
  std::optional<Stored> Get(const char* key, const char* name) {
    Snapshot snapshot = Take();
    auto it = snapshot.find(std::string(key) + "|" + name);
    if (it == snapshot.end()) return std::nullopt;
    return it->second;
  }

  // Runs the double-click; `edit` sees the form before it is closed with OK (or Cancel).
  void Activate(bool ok, const std::function<void(TfmConfig&)>& edit = {}) {
    // The edit runs first and the form is closed after it, so the edit sees the settings as
    // loaded. If accept() is refused the form stays open, and the driver then cancels and counts
    // it.
    Drive([&](TfmConfig& form) {
      if (edit) edit(form);
      if (ok) {
        form.accept();
      } else {
        form.reject();
      }
    });
  }

  // Runs the double-click; `drive` gets the form and closes it (a form it leaves open is
  // cancelled and counted in forms_left_open_).
  void Drive(const std::function<void(TfmConfig&)>& drive) {
    // The driver must exist before the activation, because the modal dialog holds the call until
    // it is closed. The unchecked cast relies on the dialogs handed over being the applet's
    // configuration form.
    ModalDriver driver([&](QDialog& dialog) { drive(static_cast<TfmConfig&>(dialog)); });
    // The boxes are taken also when the double-click ends with an error.
    struct Keep {
      // The destructor does the copying, so it also runs while an exception unwinds. Being
      // declared after the driver, this object is destroyed before it, and the driver it reads is
      // still alive.
      ModalDriver& driver;
      SettingsRoundTripTest& test;
      ~Keep() {
        test.forms_ = driver.forms();
        test.forms_left_open_ = driver.forms_left_open();
        test.shown_ = driver.shown();
      }
    } keep{driver, *this};
    // Exceptions of the read phase pass through here to the test. No form was opened in that case,
    // and forms_ is then 0.
    module_.AppletModuleActivate(0);
  }

  // One module serves all activations of a test, so repeated calls to Activate go through the same
  // object. Tests that need a new one create it themselves.
  TamDCOMConfig module_;
  int forms_ = 0;
  int forms_left_open_ = 0;  // forms whose OK was refused, cancelled by the driver
  // Boxes the driver saw on screen, with their parent and position. They are separate from
  // dialogs_, which holds the message requests: a failed save appears here and leaves dialogs_
  // empty.
  std::vector<ShownBox> shown_;
};

// Puts `text` into the account edit `field` whole, longer than the keyboard gives it too (as a
// value shown whole would be).
std::function<void(TfmConfig&)> AccountText(const char* field, const QString& text) {
  // Both values are captured by copy because the function runs after this helper has returned. The
  // field is only a pointer, so it should be a string literal.
  return [field, text](TfmConfig& form) {
    auto* edit = form.findChild<QLineEdit*>(field);
    // The limit has to be raised before the text is set, since QLineEdit cuts the text to its
    // maximum length. Without it a 251-character value would not reach the check on OK whole.
    edit->setMaxLength(300);
    edit->setText(text);
  };
}

// Expected form of an integer setting: its four bytes as they lie in memory, which is how Take
// returns a stored integer.
Stored Dword(int32_t value) {
  return {RegType::kDword, std::string(reinterpret_cast<const char*>(&value), 4)};
}
Stored Sz(const std::string& value) { return {RegType::kSz, value}; }
Stored Binary(const std::string& bytes) { return {RegType::kBinary, bytes}; }
// A floating-point setting is kept as binary, so the expectation is the 8 raw bytes of the double.
// The comparison is therefore exact, with no rounding tolerance.
Stored Float(double value) {
  return {RegType::kBinary, std::string(reinterpret_cast<const char*>(&value), 8)};
}

// Two complete sets of settings: each is shown by the form and written back byte for byte.
TEST_F(SettingsRoundTripTest, EverySettingComesBackUnchanged) {
  struct Case {
    const char* label;
    std::vector<Value> values;
    int schedule_unit;
  };
  // The cases run in this order on one store, and nothing is cleared between them. Choices are
  // stored as codes, not item positions: source data 4 is shown as item 3 and must come back as 4,
  // and client type 0 is item 2 and must come back as 0.
  const std::vector<Case> cases = {
      {"all set, bonus club, firms and persons, e-mail",
       {{SettingsKey, kServerName, std::string("MERVO_DB")},
        {SettingsKey, kShema, std::string("HALVEX7")},
        {SettingsKey, kInterval, 3600},
        {SettingsKey, kSourceData, 4},
        {SettingsKey, kClientType, 0},
        {SettingsKey, kTypeChange, 1},
        {SettingsKey, kTrnDate, 45000.5},
        {SettingsKey, kFolderIn, std::string("/var/log/halvex/in")},
        {SettingsKey, kFolderOut, std::string("/var/log/halvex/out")},
        {SettingsKey, kFolderExport, std::string("/srv/halvex/export")},
        {SettingsKey, kCFolderMervoImport, std::string("/srv/halvex/import")},
        {SettingsKey, kFolderSharing, std::string("/srv/halvex/Обмен")},
        {SettingsKey, kFolderMervoInSrvc, std::string("/var/log/halvex/mail")},
        {SettingsKey, kCIntervalMervoInSrvc, 600},
        {SettingsKey, kOraHome, 2},
        {SettingsKey, kMervoExtendedLogs, 1},
        {SettingsKey, kPrices, std::string("10110110")},
        {SettingsKey, kTimeOutInterval, 30},
        {SettingsKey, kTimeOutCount, 10},
        {SettingsKey, kCurrentLanguageId, 25},
        {SettingsKey, kHTTPMervoServerPort, 9090},
        {MervoSmtpKey, kSMTPUseAuthentication, 1},
        {MervoSmtpKey, kSMTPPort, 587},
        {MervoSmtpKey, kSMTPServer, std::string("smtp.example.org")},
        {MervoSmtpKey, kSMTPLogin, Account{"отправитель"}},
        {MervoSmtpKey, kSMTPPass, Account{"p@ss;word 1"}},
        {MervoSmtpKey, kSMTPSender, std::string("mervo@example.org")},
        {MervoSmtpKey, kSMTPGet, std::string("web@example.org")},
        {MervoPop3Key, kPOP3Port, 995},
        {MervoPop3Key, kPOP3Server, std::string("pop.example.org")},
        {MervoPop3Key, kPOP3Login, Account{"mailbox"}},
        {MervoPop3Key, kPOP3Pass, Account{"секрет"}},
        {MervoPop3Key, kPOP3Get, std::string("in@example.org")}},
       0},
      {"other choices, empty texts and accounts",
       {{SettingsKey, kServerName, std::string("VASTRON")},
        {SettingsKey, kShema, std::string("S")},
        {SettingsKey, kInterval, 24},
        {SettingsKey, kSourceData, 0},
        {SettingsKey, kClientType, 2},
        {SettingsKey, kTypeChange, 0},
        {SettingsKey, kTrnDate, 38718.0},
        {SettingsKey, kFolderIn, std::string()},
        {SettingsKey, kFolderOut, std::string()},
        {SettingsKey, kFolderExport, std::string()},
        {SettingsKey, kCFolderMervoImport, std::string()},
        {SettingsKey, kFolderSharing, std::string("/srv/share")},
        {SettingsKey, kFolderMervoInSrvc, std::string()},
        {SettingsKey, kCIntervalMervoInSrvc, 1},
        {SettingsKey, kOraHome, 0},
        {SettingsKey, kMervoExtendedLogs, 0},
        {SettingsKey, kPrices, std::string("01001001")},
        {SettingsKey, kTimeOutInterval, 1},
        {SettingsKey, kTimeOutCount, 0},
        {SettingsKey, kCurrentLanguageId, 25},
        {SettingsKey, kHTTPMervoServerPort, 1},
        {MervoSmtpKey, kSMTPUseAuthentication, 0},
        {MervoSmtpKey, kSMTPPort, 25},
        {MervoSmtpKey, kSMTPServer, std::string()},
        {MervoSmtpKey, kSMTPLogin, Account{""}},
        {MervoSmtpKey, kSMTPPass, Account{""}},
        {MervoSmtpKey, kSMTPSender, std::string()},
        {MervoSmtpKey, kSMTPGet, std::string()},
        {MervoPop3Key, kPOP3Port, 110},
        {MervoPop3Key, kPOP3Server, std::string()},
        {MervoPop3Key, kPOP3Login, Account{""}},
        {MervoPop3Key, kPOP3Pass, Account{""}},
        {MervoPop3Key, kPOP3Get, std::string()}},
       2},
      // The rest as the case before leaves it.
      {"values longer than their edits accept from the keyboard",
       {{SettingsKey, kShema, std::string(40, 'S')},
        {SettingsKey, kCIntervalMervoInSrvc, 12345678},
        {SettingsKey, kTimeOutInterval, 99999999},
        {SettingsKey, kTimeOutCount, 10},
        {MervoSmtpKey, kSMTPPort, 65535},
        {MervoSmtpKey, kSMTPServer, std::string(300, 'm')},
        {MervoSmtpKey, kSMTPGet, std::string(256, 'g')},
        {MervoPop3Key, kPOP3Get, std::string(270, 'p')}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites what the one before left. The last lists only 8 values and depends on
    // the second for the other 25.
    for (const Value& value : c.values) Put(value);
    PutSchedule(1, c.schedule_unit, "");
    // Taken after all preparation and before the form opens, so any difference found later comes
    // from the activation.
    Snapshot before = Take();
    Activate(true);
    ASSERT_EQ(forms_, 1);
    EXPECT_EQ(forms_left_open_, 0);
    Snapshot after = Take();
    for (const auto& [name, stored] : before) {
      // This must stop the test, because operator[] below would insert a missing name into the map
      // and so spoil the size comparison at the end.
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after[name].type, stored.type) << name;
      EXPECT_EQ(after[name].bytes, stored.bytes) << name;
    }
    // Every earlier name has been found by now, so equal sizes also rule out additional values. A
    // full set is 33 values: 21 settings, 7 for SMTP and 5 for POP3.
    EXPECT_EQ(after.size(), before.size());
  }
}

TEST_F(SettingsRoundTripTest, MissingValuesAreShownAndWrittenAsDefaults) {
  // Nothing has been stored, so each value found afterwards comes from a default that was loaded
  // into the form and written by OK.
  Activate(true);
  ASSERT_EQ(forms_, 1);
  const std::string sharing = dir_.File("data") + "/HalvexExport_Out/Sharing";
  // Empty accounts are expected as binary of length zero, not as empty text. The codes follow the
  // radio mapping: source data 1 is the first item, client type 0 the third.
  const std::vector<std::tuple<const char*, const char*, Stored>> expected = {
      {SettingsKey, kServerName, Sz("VASTRON")},
      {SettingsKey, kShema, Sz("VASTRON5")},
      {SettingsKey, kInterval, Dword(86400)},
      {SettingsKey, kSourceData, Dword(1)},
      {SettingsKey, kClientType, Dword(0)},
      {SettingsKey, kTypeChange, Dword(0)},
      {SettingsKey, kTrnDate, Float(38718.0)},
      {SettingsKey, kFolderIn, Sz("")},
      {SettingsKey, kFolderOut, Sz("")},
      {SettingsKey, kFolderExport, Sz("")},
      {SettingsKey, kCFolderMervoImport, Sz("")},
      {SettingsKey, kFolderSharing, Sz(sharing)},
      {SettingsKey, kFolderMervoInSrvc, Sz("")},
      {SettingsKey, kCIntervalMervoInSrvc, Dword(86400)},
      {SettingsKey, kOraHome, Dword(0)},
      {SettingsKey, kMervoExtendedLogs, Dword(0)},
      {SettingsKey, kPrices, Sz("11110111")},
      {SettingsKey, kTimeOutInterval, Dword(90)},
      {SettingsKey, kTimeOutCount, Dword(3)},
      {SettingsKey, kCurrentLanguageId, Dword(25)},
      {SettingsKey, kHTTPMervoServerPort, Dword(8085)},
      {MervoSmtpKey, kSMTPUseAuthentication, Dword(0)},
      {MervoSmtpKey, kSMTPPort, Dword(25)},
      {MervoSmtpKey, kSMTPServer, Sz("")},
      {MervoSmtpKey, kSMTPLogin, Binary("")},
      {MervoSmtpKey, kSMTPPass, Binary("")},
      {MervoSmtpKey, kSMTPSender, Sz("")},
      {MervoSmtpKey, kSMTPGet, Sz("")},
      {MervoPop3Key, kPOP3Port, Dword(110)},
      {MervoPop3Key, kPOP3Server, Sz("")},
      {MervoPop3Key, kPOP3Login, Binary("")},
      {MervoPop3Key, kPOP3Pass, Binary("")},
      {MervoPop3Key, kPOP3Get, Sz("")},
  };
  for (const auto& [key, name, stored] : expected) {
    auto value = Get(key, name);
    // The optional is dereferenced on the next line, so a missing value has to end the test here.
    ASSERT_TRUE(value.has_value()) << name;
    EXPECT_EQ(*value, stored) << name;
  }
  // With each listed value already found, the equal count shows that OK wrote no setting beyond
  // this list. A newly added setting has to be entered above.
  EXPECT_EQ(Take().size(), expected.size());
  EXPECT_TRUE(std::filesystem::is_directory(sharing));
}

// A save that changed nothing leaves the packages where they went: with no FolderSharing the
// form shows and OK stores the export service's own default, "Sharing" in its data folder,
// whether or not there is an installation folder; opening the applet makes no other folder.
TEST_F(SettingsRoundTripTest, ASaveWithoutChangesKeepsTheExportServicesExchangeFolder) {
  const std::string sharing = dir_.File("data") + "/HalvexExport_Out/Sharing";
  // The order matters: the second round deletes the install key and nothing restores it, so the
  // round that needs the key must come first.
  for (bool install_key : {true, false}) {
    SCOPED_TRACE(install_key ? "with the install key" : "without the install key");
    if (!install_key) {
      ASSERT_TRUE(Reg().DeleteKey(MervoProductKey));
    }
    ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
    // The first round's OK has stored the folder. Without this deletion the second round would
    // read that value back and never use the default.
    Reg().DeleteValue(kFolderSharing);
    Reg().CloseKey();
    // Removing the data folder makes the later is_directory check prove that this round created
    // the exchange folder.
    std::filesystem::remove_all(dir_.File("data"));
    // An empty base folder joined with "/Sharing" would give a folder in the root. The machine may
    // already have one, so its presence is noted first and the check below applies only if it was
    // absent.
    const bool root_sharing_existed = std::filesystem::exists("/Sharing");
    std::string shown;
    Activate(true, [&](TfmConfig& form) {
      shown = form.edSharingFolder->text().toStdString();
      // The form's default button gives the same folder.
      form.edSharingFolder->clear();
      // The edit is emptied before this call, so the text checked next can only come from the
      // button.
      form.btnSharingClearClick();
      EXPECT_EQ(form.edSharingFolder->text().toStdString(), sharing);
    });
    EXPECT_EQ(shown, sharing);
    EXPECT_EQ(Get(SettingsKey, kFolderSharing), Sz(sharing));
    EXPECT_TRUE(std::filesystem::is_directory(sharing));
    EXPECT_FALSE(std::filesystem::exists(InstallDir() + "/Sharing"));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("data") + "/Sharing"));
    if (!root_sharing_existed) {
      EXPECT_FALSE(std::filesystem::exists("/Sharing"));
    }
  }
}

// The server combo shows the name in upper case, and OK stores it so; the name a service file
// writes in lower case is still found: by the connection test of the form and by a session of
// the programs that read the setting, through the default home and through a listed home.
TEST_F(SettingsRoundTripTest, ALowerCaseServerNameStillReachesTheDatabaseAfterOk) {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  constexpr char kSchema[] = "VASTRON5";
  // The test needs a database with the schema's package in it. Where that cannot be loaded it is
  // skipped and not counted as failed.
  if (!cluster.LoadPackage(kSchema)) GTEST_SKIP() << "no package loader";
  // The section name is the service name, written in lower case on purpose. The form turns the
  // same name into "HALVEX", and both the form's test and the session must still find this
  // section.
  const std::string section = "[halvex]\nhost=" + cluster.socket_dir() +
                              "\nport=" + std::to_string(cluster.port()) +
                              "\ndbname=" + cluster.database() + "\n";
  WriteFileBytes(dir_.File("pg_service.conf"), section);
  WriteFileBytes(dir_.File("home.conf"), section);
  // libpq reads the service file named here. The next line points its system-wide folder at a path
  // that does not exist, so an installed pg_service.conf cannot answer instead.
  env_.Set("PGSERVICEFILE", dir_.File("pg_service.conf"));
  env_.Set("PGSYSCONFDIR", dir_.File("no-such-folder"));
  env_.Set("HALVEX_PG_HOMES", dir_.File("home.conf"));
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
  Reg().WriteString(kDBUserName, cluster.user());
  WriteAccountValue(Reg(), kDBPassword, cluster.password());
  Reg().CloseKey();

  // Home 0 is the default one, served by the service file. Home 1 is the first listed in
  // HALVEX_PG_HOMES. Both files hold the same section, so the same name has to be found either
  // way.
  for (int home : {0, 1}) {
    // The first round leaves the upper-case name in the store, so the lower-case one must be put
    // back for the second home.
    Put({SettingsKey, kServerName, std::string("halvex")});
    Put({SettingsKey, kShema, std::string(kSchema)});
    Put({SettingsKey, kOraHome, home});
    // dialogs_ keeps growing over the test. Emptying it makes the count of one below refer to this
    // round's connection test alone.
    dialogs_.clear();
    std::string shown;
    Activate(true, [&](TfmConfig& form) {
      shown = form.cbServerName->currentText().toStdString();
      form.btConnectClick();
    });
    ASSERT_EQ(forms_, 1);
    EXPECT_EQ(shown, "HALVEX") << home;
    ASSERT_EQ(dialogs_.size(), 1u) << home;
    EXPECT_EQ(dialogs_[0].text, "Соединение успешно!") << home;
    EXPECT_EQ(Get(SettingsKey, kServerName), Sz("HALVEX")) << home;

    // A separate session with the name as OK stored it stands for the programs that read the
    // setting, independent of the form's own test.
    platform::db::Session session;
    session.SetHome(home);
    session.SetServer("HALVEX");
    session.SetUsername(cluster.user());
    session.SetPassword(cluster.password());
    EXPECT_NO_THROW(session.Connect()) << home;
    EXPECT_TRUE(session.Connected()) << home;
  }
}

TEST_F(SettingsRoundTripTest, CancelWritesNothingNotEvenTheSchedule) {
  Activate(false, [](TfmConfig& form) {
    form.edShema->setText("OTHER");
    form.edSMTPServer->setText("smtp.example.org");
  });
  ASSERT_EQ(forms_, 1);
  // The snapshot lists values and not keys, so it is empty even though the keys checked below were
  // created.
  EXPECT_TRUE(Take().empty());
  // The read phase creates the settings key and both mail subkeys.
  EXPECT_TRUE(Reg().KeyExists(MervoSmtpKey));
  EXPECT_TRUE(Reg().KeyExists(MervoPop3Key));
  // This open may itself create the key, so the check is that the schedule has no values, not that
  // its key is absent.
  ASSERT_TRUE(Reg().OpenKey(MervoScheduleKey, true));
  EXPECT_TRUE(Reg().GetValueNames().empty());
  Reg().CloseKey();
}

TEST_F(SettingsRoundTripTest, AccountValuesAreStoredScrambledAndNeverInClear) {
  // A login found as text holds the scrambled form itself: the read phase turns it into
  // binary at once, even when the dialog is then cancelled.
  const std::string scrambled_login = XorWithAccountKey(Utf8ToCp1251("old-login"));
  ASSERT_TRUE(Reg().OpenKey(MervoSmtpKey, true));
  Reg().WriteString(kSMTPLogin, Cp1251ToUtf8(scrambled_login));
  Reg().CloseKey();
  std::string shown;
  Activate(false, [&](TfmConfig& form) { shown = form.edSMTPLogin->text().toStdString(); });
  EXPECT_EQ(shown, "old-login");
  // The form was cancelled, so this binary value was written by the read phase and not by a save.
  EXPECT_EQ(Get(MervoSmtpKey, kSMTPLogin), Binary(scrambled_login));

  const std::vector<std::pair<const char*, std::string>> typed = {
      {kSMTPLogin, "новый-пользователь"},
      {kSMTPPass, "Tr0ub4dor&3"},
      {kPOP3Login, "box@example.org"},
      {kPOP3Pass, "пароль почты"},
  };
  // The indexes follow the order of the list above: SMTP login and password first, then POP3 login
  // and password.
  Activate(true, [&](TfmConfig& form) {
    form.edSMTPLogin->setText(QString::fromStdString(typed[0].second));
    form.edSMTPPass->setText(QString::fromStdString(typed[1].second));
    form.edPOP3Login->setText(QString::fromStdString(typed[2].second));
    form.edPOP3Pass->setText(QString::fromStdString(typed[3].second));
  });
  reg_.reset();  // the store file is read whole below
  // SQLite may keep recent changes only in the write-ahead log, so the log is searched together
  // with the main file. Looking at the main file alone could miss clear text that was just
  // written.
  const std::string store = ReadFileBytes(dir_.File("registry.db")) +
                            (std::filesystem::exists(dir_.File("registry.db-wal"))
                                 ? ReadFileBytes(dir_.File("registry.db-wal"))
                                 : std::string());
  for (const auto& [name, plain] : typed) {
    // rfind with position 0 matches only at the start, so it works as a prefix test: names
    // starting with "SMTP" belong to the sending key, the others to the receiving key.
    const char* key = std::string(name).rfind("SMTP", 0) == 0 ? MervoSmtpKey : MervoPop3Key;
    EXPECT_EQ(Get(key, name), Binary(XorWithAccountKey(Utf8ToCp1251(plain)))) << name;
    // Both encodings are searched because a leak could take either form. "пароль почты" is 23
    // bytes in UTF-8 but 12 in windows-1251, and one search would not find the other.
    EXPECT_EQ(store.find(plain), std::string::npos) << name;
    EXPECT_EQ(store.find(Utf8ToCp1251(plain)), std::string::npos) << name;
  }
}

// A mail subkey that cannot be written (a protected key) is not skipped: OK says in the form's
// language which settings cannot be saved, the form stays open with every edit, and nothing of
// the store changes, not even the schedule; once the key can be written, OK saves the edits.
TEST_F(SettingsRoundTripTest, AMailSubkeyThatCannotBeWrittenKeepsTheFormAndWritesNothing) {
  InstallShippedLanguages();
  struct Case {
    const char* key;
    int lang_id;
    const char* message;
  };
  const Case kCases[] = {
      {MervoSmtpKey, 25,
       "Нет прав записи в системный реестр! Не могут быть записаны: настройки отправки почты "
       "(SMTP) [HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo]. Ничего не сохранено."},
      {MervoPop3Key, 25,
       "Нет прав записи в системный реестр! Не могут быть записаны: настройки приема почты "
       "(POP3) [HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo]. Ничего не сохранено."},
      {MervoSmtpKey, 9,
       "No rights to write the system registry! These cannot be written: the mail sending "
       "settings (SMTP) [HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo]. Nothing was saved."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.lang_id));
    // Passes if the key was deleted or was never there, as in the first round. The saved NEWSCHEMA
    // of the previous round must go, or the new edits would not differ from the store.
    ASSERT_TRUE(Reg().DeleteKey(SettingsKey) || !Reg().KeyExists(SettingsKey));
    Put({SettingsKey, kCurrentLanguageId, c.lang_id});
    Put({MervoSmtpKey, kSMTPServer, std::string("kept.example.org")});
    Put({MervoPop3Key, kPOP3Server, std::string("kept.example.org")});
    PutSchedule(1, 0, "");
    // Protection comes after the values are in place, since Put could not write them through it.
    // The snapshot follows, so it holds the state that the refused saves must leave alone.
    Reg().SetProtected(c.key, true);
    const Snapshot before = Take();
    dialogs_.clear();
    bool stayed_open = false;
    std::vector<std::string> kept;
    bool closed = false;
    Drive([&](TfmConfig& form) {
      form.edShema->setText("NEWSCHEMA");
      form.edSMTPServer->setText("smtp.example.org");
      form.edPOP3Server->setText("pop.example.org");
      form.frmTimetable->seEveryNTime->setValue(7);
      form.accept();
      // Visibility is read inside the callback because the dialog is gone once the activation
      // returns. The same goes for the texts copied next.
      stayed_open = form.isVisible();
      kept = {form.edShema->text().toStdString(), form.edSMTPServer->text().toStdString(),
              form.edPOP3Server->text().toStdString()};
      // A start button, which saves first, starts nothing either.
      form.btnOutStart->setEnabled(true);
      // A disabled button ignores click(), so it is enabled first to be sure that the save before
      // the start is really tried.
      form.btnOutStart->click();
      // An ASSERT inside a lambda leaves only the lambda. The form is then still open, and the
      // driver cancels it.
      ASSERT_EQ(Take(), before);
      // Only the protection is lifted. The edits are not typed again, so the next accept() has to
      // save what the form kept.
      Reg().SetProtected(c.key, false);
      form.accept();
      closed = !form.isVisible();
    });
    EXPECT_TRUE(stayed_open);
    EXPECT_THAT(kept, ::testing::ElementsAre("NEWSCHEMA", "smtp.example.org", "pop.example.org"));
    // One box from the first OK and one from the start button. The third attempt succeeds and must
    // not add another.
    ASSERT_EQ(dialogs_.size(), 2u);
    for (const applet::MessageDlgRequest& box : dialogs_) {
      EXPECT_EQ(box.text, c.message);
      EXPECT_EQ(box.type, applet::TMsgDlgType::mtError);
      EXPECT_EQ(box.title, c.lang_id == 25 ? "Ошибка" : "Error");
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(Get(SettingsKey, kShema), Sz("NEWSCHEMA"));
    EXPECT_EQ(Get(MervoSmtpKey, kSMTPServer), Sz("smtp.example.org"));
    EXPECT_EQ(Get(MervoPop3Key, kPOP3Server), Sz("pop.example.org"));
    // The schedule's number lives under the settings key and not with the rest of the schedule. It
    // is saved as 7 only by the last OK.
    EXPECT_EQ(Get(SettingsKey, kInterval), Dword(7));
  }
}

// A settings key the user may read but not write (here a protected one): the form opens with
// the stored settings (the schedule and an account value still kept as text among them), says
// once in its language that they cannot be saved, and lets the user look and test the
// connection; OK is off, and nothing is written.
TEST_F(SettingsRoundTripTest, ASettingsKeyThatCannotBeWrittenOpensTheFormReadOnly) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", EnglishLanguageFile());
  const PostgresCluster& cluster = PostgresCluster::Shared();
  constexpr char kSchema[] = "VASTRON5";
  // Without the package only the connection test is left out. The read-only behaviour is still
  // checked in full.
  const bool with_database = cluster.LoadPackage(kSchema);
  env_.Set("PGSERVICEFILE", cluster.service_file());
  env_.Unset("HALVEX_PG_HOMES");
  Put({SettingsKey, kServerName, cluster.service_name()});
  Put({SettingsKey, kShema, std::string(kSchema)});
  Put({SettingsKey, kDBUserName, cluster.user()});
  Put({SettingsKey, kDBPassword, Account{cluster.password()}});
  Put({SettingsKey, kHTTPMervoServerPort, 9090});
  Put({MervoSmtpKey, kSMTPServer, std::string("smtp.example.org")});
  ASSERT_TRUE(Reg().OpenKey(MervoSmtpKey, true));
  Reg().WriteString(kSMTPLogin, Cp1251ToUtf8(XorWithAccountKey(Utf8ToCp1251("old-login"))));
  Reg().CloseKey();
  // Schedule type 0 works with a list of times, where each entry ends with a semicolon: "10:30;"
  // is shown as the single row "10:30".
  PutSchedule(0, 0, "10:30;");
  struct Case {
    int lang_id;
    const char* notice;
  };
  for (const Case& c : {Case{25, "Нет прав записи в системный реестр!"},
                        Case{9, "No rights to write the system registry!"}}) {
    SCOPED_TRACE(c.lang_id);
    // The previous round left the key protected, so it has to be opened again before the language
    // for this round can be stored.
    Reg().SetProtected(SettingsKey, false);
    Put({SettingsKey, kCurrentLanguageId, c.lang_id});
    Reg().SetProtected(SettingsKey, true);
    const Snapshot before = Take();
    std::string info, name;
    // The inquiry for the applet's icon and name must also work without write access. It comes
    // before dialogs_ is cleared, so the boxes counted later belong to the activation.
    EXPECT_NO_THROW(module_.AppletModuleNewInquire(0, info, name));
    dialogs_.clear();
    // Starts as true, so the later check for false also fails if the callback never runs.
    bool ok_enabled = true;
    std::vector<std::string> shown;
    std::vector<std::string> times;
    std::vector<std::string> said;
    Activate(false, [&](TfmConfig& form) {
      // Gives pending events a chance to run, so that a notice raised through the event loop is in
      // dialogs_ before it is copied.
      QApplication::processEvents();
      // Copied now because the connection test below adds its own box, and the notice has to be
      // counted without it.
      for (const auto& dialog : dialogs_) said.push_back(dialog.text);
      ok_enabled = form.btnOK->isEnabled();
      shown = {form.cbServerName->currentText().toStdString(),
               form.edSMTPServer->text().toStdString(), form.edSMTPLogin->text().toStdString(),
               std::to_string(form.seHttpPort->value())};
      for (const auto& row : form.frmTimetable->Rows()) times.push_back(row.time);
      if (with_database) form.btConnectClick();
    });
    ASSERT_EQ(forms_, 1);
    EXPECT_THAT(said, ::testing::ElementsAre(c.notice));
    EXPECT_FALSE(ok_enabled);
    // The form shows the server name in upper case, so this comparison ignores case while the
    // other values must match exactly.
    EXPECT_THAT(shown, ::testing::ElementsAre(::testing::StrCaseEq(cluster.service_name()),
                                              "smtp.example.org", "old-login", "9090"));
    EXPECT_THAT(times, ::testing::ElementsAre("10:30"));
    if (with_database) {
      // The first box is the rights notice and the second the result of the connection test, which
      // must be an information and not an error.
      ASSERT_EQ(dialogs_.size(), 2u);
      EXPECT_EQ(dialogs_[1].type, applet::TMsgDlgType::mtInformation) << dialogs_[1].text;
    }
    EXPECT_EQ(Take(), before);
    // The module refuses writes by itself, not only through the disabled OK button, so a caller
    // that bypasses the form also gets the no-rights error.
    EXPECT_THROW(module_.SaveLanguageId(9), applet::ENoRegistryRights);
    EXPECT_THROW(module_.SaveSettings(applet::TSettingsValues()), applet::ENoRegistryRights);
    EXPECT_EQ(Take(), before);
  }
}

// A store file the user may read but not write opens the form read-only as well, with nothing
// made or written; one the user may not read at all gives the no-rights error, never SQLite's
// message or a registry error (which the error box would title "ERegistryException").
TEST_F(SettingsRoundTripTest, AStoreTheUserMayReadButNotWriteOpensTheFormReadOnly) {
  // Only root can switch to another user with setuid, and root itself is not held back by file
  // modes, so the child process has to give up root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Put({SettingsKey, kServerName, std::string("halvex")});
  Put({MervoSmtpKey, kSMTPServer, std::string("smtp.example.org")});
  reg_.reset();  // the store is opened again as the other user only
  // Mode 0755 lets other users enter and read the folder but not create files in it, so the child
  // cannot add anything beside the store.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // The other user may read the language file, not write one.
  applet::WriteDefaultLanguageFile(LangDir());
  struct Case {
    const char* what;
    mode_t store, log;  // the log's mode is its index's too
    bool readable;
  };
  const Case kCases[] = {
      {"store, log and index read-only for others", 0644, 0644, true},
      {"store writable for others, its log and index not", 0666, 0644, true},
      {"store not readable for others", 0600, 0600, false},
  };
  for (const Case& c : kCases) {
    // The second case shows that a writable store file is not enough: SQLite writes through its
    // log and index, so with those read-only the form must still open read-only.
    ASSERT_EQ(chmod(dir_.File("registry.db").c_str(), c.store), 0);
    for (const char* suffix : {"-wal", "-shm"}) {
      ASSERT_EQ(chmod(dir_.File(std::string("registry.db") + suffix).c_str(), c.log), 0);
    }
    const std::string store_before = ReadFileBytes(dir_.File("registry.db"));
    // Giving up root cannot be undone within a process, so each case runs in a child. Its result
    // number tells which step failed, and 0 means that all steps held.
    const int result = RunForked([&] {
      // The group has to be changed first. After setuid the process is no longer root and setgid
      // would be refused.
      if (setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) return 90;
      // Returns true only if the step ends with the no-rights error. A step that succeeds gives
      // false, and any other exception passes through and is not taken for the expected one.
      auto no_rights = [](const std::function<void()>& step) {
        try {
          step();
        } catch (const applet::ENoRegistryRights&) {
          return true;
        }
        return false;
      };
      // A new module is created after the change of user, so it works with the rights of that user
      // and not with those module_ was built under.
      TamDCOMConfig module;
      std::string info, name;
      if (!no_rights([&] { module.SaveSettings(applet::TSettingsValues()); })) return 3;
      if (!no_rights([&] { module.SaveLanguageId(9); })) return 4;
      if (!c.readable) {
        if (!no_rights([&] { module.AppletModuleActivate(0); })) return 1;
        if (!no_rights([&] { module.AppletModuleNewInquire(0, info, name); })) return 2;
        return 0;
      }
      module.AppletModuleNewInquire(0, info, name);
      std::string server, smtp;
      bool ok_enabled = true;
      ModalDriver driver([&](QDialog& dialog) {
        auto& form = static_cast<TfmConfig&>(dialog);
        server = form.cbServerName->currentText().toStdString();
        smtp = form.edSMTPServer->text().toStdString();
        ok_enabled = form.btnOK->isEnabled();
        form.reject();
      });
      module.AppletModuleActivate(0);
      if (driver.forms() != 1 || !module.read_only_) return 5;
      if (server != "HALVEX" || smtp != "smtp.example.org" || ok_enabled) return 6;
      // The child has its own copy of dialogs_, and nothing it adds reaches the parent. This check
      // must therefore be made here and reported by number.
      if (dialogs_.size() != 1 || dialogs_[0].text != applet::kNoRegistryRights) return 7;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.what;
    // Comparing the bytes of the store file also catches writes that no reading through the
    // registry would show.
    EXPECT_EQ(ReadFileBytes(dir_.File("registry.db")), store_before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("data"))) << c.what;
  }
}

// A save that fails (the settings key made read-only after the form opened) is said once, over
// the form, in its language; the form stays open with every edit, and OK saves them once the
// rights are mended.
TEST_F(SettingsRoundTripTest, AFailedSaveKeepsTheFormAndItsEdits) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", EnglishLanguageFile());
  struct Case {
    int lang_id;
    const char* text;
  };
  for (const Case& c : {Case{25, "Нет прав записи в системный реестр!"},
                        Case{9, "No rights to write the system registry!"}}) {
    SCOPED_TRACE(c.lang_id);
    Put({SettingsKey, kCurrentLanguageId, c.lang_id});
    Put({SettingsKey, kShema, std::string("OLD")});
    PutSchedule(1, 0, "");
    dialogs_.clear();
    bool stayed_open = false;
    std::string kept_schema, kept_server;
    size_t boxes_at_failure = 0;
    bool closed = false;
    Drive([&](TfmConfig& form) {
      // Gives the form a definite place on screen, against which the position of the error box can
      // be measured below.
      form.move(0, 0);
      form.edShema->setText("EDITED");
      form.edSMTPServer->setText("smtp.new.example.org");
      form.frmTimetable->seEveryNTime->setValue(7);
      // The key becomes protected only after the form has loaded. Protected earlier, it would have
      // opened the form read-only with OK off, and the save would not be tried.
      Reg().SetProtected(SettingsKey, true);
      form.accept();
      stayed_open = form.isVisible();
      kept_schema = form.edShema->text().toStdString();
      kept_server = form.edSMTPServer->text().toStdString();
      // Pending events run while the key is still protected, so a second message about the same
      // failure would show up in the counts below.
      QApplication::processEvents();
      Reg().SetProtected(SettingsKey, false);
      boxes_at_failure = dialogs_.size();
      form.accept();
      closed = !form.isVisible();
    });
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(kept_schema, "EDITED");
    EXPECT_EQ(kept_server, "smtp.new.example.org");
    // This failure is not reported as a message request. It appears only as a box over the form,
    // recorded by the driver in shown_.
    EXPECT_EQ(boxes_at_failure, 0u);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, c.text);
    EXPECT_EQ(shown_[0].parent, "fmConfig");
    // Halving odd widths and heights can move a centre by one pixel per axis, so a total distance
    // of up to 2 still counts as centred.
    EXPECT_LE((shown_[0].centre - shown_[0].over).manhattanLength(), 2);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(forms_left_open_, 0);
    EXPECT_EQ(Get(SettingsKey, kShema), Sz("EDITED"));
    EXPECT_EQ(Get(SettingsKey, kInterval), Dword(7));
    EXPECT_EQ(Get(MervoSmtpKey, kSMTPServer), Sz("smtp.new.example.org"));
  }
}

// A number that its reader cannot use, or a login or password that cannot be stored as an
// account value, is refused on OK (and by a start button) with a message naming the field, in
// the form's language; the form stays open on that field, and nothing is written, not even the
// schedule.
TEST_F(SettingsRoundTripTest, AValueThatCannotBeStoredIsRefusedNamingItsFieldAndNothingIsWritten) {
  InstallShippedLanguages();
  struct Case {
    const char* what;
    int lang_id;
    // A value put into the store before the form opens. These cases show that a bad number that
    // was loaded and never touched is refused as well.
    std::optional<Value> stored;
    // The edit made in the form. It may be empty when the bad value comes from the store, so it is
    // tested before it is called.
    std::function<void(TfmConfig&)> type;
    const char* field;
    std::string message;
  };
  const std::string kRu = ": допустимы значения от ";
  // The numbers lie just outside or far beyond their limits: 0, 65536 and -1 for ports, 11 retries
  // where 10 is the most, and 9999999999, which does not even fit 32 bits. Account texts of 251
  // characters exceed the limit by one.
  const std::vector<Case> cases = {
      {"HTTP port 70000", 25, std::nullopt, [](TfmConfig& f) { f.seHttpPort->setValue(70000); },
       "seHttpPort", "Порт входящих подключений HTTP" + kRu + "1 до 65535!"},
      {"HTTP port 70000 in English", 9, std::nullopt,
       [](TfmConfig& f) { f.seHttpPort->setValue(70000); }, "seHttpPort",
       "Port for incoming HTTP connections: the value must be from 1 to 65535!"},
      {"HTTP port 70000 stored",
       25,
       Value{SettingsKey, kHTTPMervoServerPort, 70000},
       {},
       "seHttpPort",
       "Порт входящих подключений HTTP" + kRu + "1 до 65535!"},
      {"HTTP port 0", 25, std::nullopt, [](TfmConfig& f) { f.seHttpPort->setValue(0); },
       "seHttpPort", "Порт входящих подключений HTTP" + kRu + "1 до 65535!"},
      {"SMTP port of ten digits", 25, std::nullopt,
       [](TfmConfig& f) { f.edSMTPPort->setText("9999999999"); }, "edSMTPPort",
       "Порт сервера исходящей почты" + kRu + "1 до 65535!"},
      {"POP3 port 0", 25, std::nullopt, [](TfmConfig& f) { f.edPOP3Port->setText("0"); },
       "edPOP3Port", "Порт сервера входящей почты" + kRu + "1 до 65535!"},
      {"POP3 port 65536 stored",
       25,
       Value{MervoPop3Key, kPOP3Port, 65536},
       {},
       "edPOP3Port",
       "Порт сервера входящей почты" + kRu + "1 до 65535!"},
      {"intake interval negative, stored",
       25,
       Value{SettingsKey, kCIntervalMervoInSrvc, -1},
       {},
       "zorvatedIntervalMervoInSrvc",
       "Интервал приема файлов по почте, секунд" + kRu + "0 до 9999999!"},
      {"retry interval 0", 25, std::nullopt,
       [](TfmConfig& f) { f.zorvatedTimeOutInterval->setText("0"); }, "zorvatedTimeOutInterval",
       "Повтор в случае ошибки через, секунд" + kRu + "1 до 9999999!"},
      {"retry interval 0 in English", 9, std::nullopt,
       [](TfmConfig& f) { f.zorvatedTimeOutInterval->setText("0"); }, "zorvatedTimeOutInterval",
       "Retry after an error in, seconds: the value must be from 1 to 9999999!"},
      // Typed as an operator types it: the sign stays, so the port is -1 and refused, not 1.
      {"SMTP port -1 typed", 25, std::nullopt,
       [](TfmConfig& f) {
         // Selecting everything first makes the keys replace the stored port. Real key events are
         // used because setText skips the checks that apply to typing, and those must not drop the
         // sign.
         f.edSMTPPort->selectAll();
         QTest::keyClicks(f.edSMTPPort, "-1");
       },
       "edSMTPPort", "Порт сервера исходящей почты" + kRu + "1 до 65535!"},
      {"retry count 11 stored",
       25,
       Value{SettingsKey, kTimeOutCount, 11},
       {},
       "zorvatedTimeOutCount",
       "Число повторов в случае ошибки" + kRu + "0 до 10!"},
      {"SMTP login with a character windows-1251 lacks", 25, std::nullopt,
       AccountText("edSMTPLogin", "müller"), "edSMTPLogin",
       "Пользователь SMTP: символ «ü» не может быть сохранен в кодировке windows-1251!"},
      {"POP3 password with a character windows-1251 lacks, in English", 9, std::nullopt,
       AccountText("edPOP3Pass", "pass€word✓"), "edPOP3Pass",
       "POP3 password: the character '✓' cannot be stored in the windows-1251 code page!"},
      {"POP3 login of 251 characters", 25, std::nullopt,
       AccountText("edPOP3Login", QString(251, 'x')), "edPOP3Login",
       "Пользователь POP3: не более 250 символов!"},
      {"SMTP password of 251 characters in English", 9, std::nullopt,
       AccountText("edSMTPPass", QString(251, 'p')), "edSMTPPass",
       "SMTP password: at most 250 characters!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start without the bad value of the one before, or that older value would be
    // refused and the message would name the wrong field.
    ASSERT_TRUE(Reg().DeleteKey(SettingsKey) || !Reg().KeyExists(SettingsKey));
    Put({SettingsKey, kCurrentLanguageId, c.lang_id});
    if (c.stored) Put(*c.stored);
    const Snapshot before = Take();
    dialogs_.clear();
    bool stayed_open = false;
    bool field_focused = false;
    bool field_page_shown = false;
    Drive([&](TfmConfig& form) {
      if (c.type) c.type(form);
      form.accept();
      stayed_open = form.isVisible();
      QWidget* field = form.findChild<QWidget*>(c.field);
      // The field must be on the visible tab page. Focus alone would not help the user if the page
      // were hidden.
      field_page_shown = form.pcTabs->currentWidget()->isAncestorOf(field);
      QWidget* focus = form.focusWidget();  // the form's focus, whether or not it is active
      // A composite control such as a spin box may hold the focus in an inner edit, so a focused
      // descendant counts as the field.
      field_focused = focus != nullptr && (focus == field || field->isAncestorOf(focus));
      // A start button saves nothing either.
      form.btnOutStart->setEnabled(true);
      form.btnOutStart->click();
      form.reject();
    });
    EXPECT_TRUE(stayed_open);
    // One warning from OK and one from the start button. Both name the same field, since the value
    // has not been corrected in between.
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[0].text, c.message);
    EXPECT_EQ(dialogs_[0].type, applet::TMsgDlgType::mtWarning);
    EXPECT_EQ(dialogs_[1].text, c.message);
    EXPECT_TRUE(field_page_shown);
    EXPECT_TRUE(field_focused);
    EXPECT_EQ(Take(), before);
    // No schedule was prepared in this test, so the key's absence shows that the refused save
    // stopped before writing a schedule.
    EXPECT_FALSE(Reg().KeyExists(MervoScheduleKey));
  }
}

TEST_F(SettingsRoundTripTest, AnAccountValueTheStoreCannotHoldWritesNothing) {
  applet::TSettingsValues values;
  // All other fields keep their defaults, which are accepted by the successful save further down.
  // The exception is therefore due to this one field.
  values.POP3Pass = std::string(251, 'x');
  EXPECT_THROW(module_.SaveSettings(values), applet::EConvertError);
  EXPECT_TRUE(Take().empty());
  // A character windows-1251 lacks would be stored as "?", no longer the login typed.
  values.POP3Pass.clear();
  values.SMTPLogin = "müller";
  EXPECT_THROW(module_.SaveSettings(values), applet::EConvertError);
  EXPECT_TRUE(Take().empty());
  values.SMTPLogin = "Ёлкин №1";  // in windows-1251
  module_.SaveSettings(values);
  EXPECT_EQ(Get(MervoSmtpKey, kSMTPLogin), Binary(XorWithAccountKey(Utf8ToCp1251("Ёлкин №1"))));
  values.POP3Pass.clear();
  // The text is 500 bytes in UTF-8 but 250 in windows-1251, exactly at the limit. It must be
  // accepted, so the length is not judged by the UTF-8 size.
  for (int i = 0; i < 250; ++i) values.POP3Pass += "ж";  // one byte each in windows-1251
  module_.SaveSettings(values);
  EXPECT_EQ(Get(MervoPop3Key, kPOP3Pass)->bytes.size(), 250u);
}

TEST_F(SettingsRoundTripTest, PricesHaveOneDigitPerPriceCombo) {
  struct Case {
    std::optional<std::string> stored;
    std::string written;
  };
  // Each stored digit sets the combo at its position, and combos without a digit keep their design
  // selection, "11110111". So "10" gives 1 and 0 for the first two and "110111" for the rest,
  // written as "10110111".
  const std::vector<Case> cases = {
      {std::nullopt, "11110111"},  // design selection of the eighth combo
      {"1111011", "11110111"},
      {"", "11110111"},  // every combo at its design selection
      {"10", "10110111"},
      {"0000000000", "0000000000"},  // digits beyond the last combo are kept
      {"71111011", "71111011"},      // a digit no combo offers is kept, never "-"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(missing)"));
    if (c.stored) {
      Put({SettingsKey, kPrices, *c.stored});
    } else if (Reg().OpenKey(SettingsKey, true)) {
      // The value written by the previous case has to be removed to get the missing one. An empty
      // text is a case of its own further down the list.
      Reg().DeleteValue(kPrices);
      Reg().CloseKey();
    }
    // A new module for each case keeps digits held from an earlier one, such as those beyond the
    // last combo, out of this result.
    TamDCOMConfig module;
    ModalDriver driver([](QDialog& form) { form.accept(); });
    module.AppletModuleActivate(0);
    EXPECT_EQ(Get(SettingsKey, kPrices), Sz(c.written));
  }
}

TEST_F(SettingsRoundTripTest, APriceThatIsNoDigitEndsTheDoubleClickBeforeTheDialog) {
  Put({SettingsKey, kPrices, std::string("1x")});
  // The first character is a valid digit and the second is not, so one bad position is enough to
  // end the reading. The form never opens and the stored text stays as it is.
  EXPECT_THROW(Activate(true), applet::EConvertError);
  EXPECT_EQ(forms_, 0);
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(SettingsRoundTripTest, AStartButtonSavesTheSettingsShown) {
  Activate(false, [](TfmConfig& form) {
    form.edShema->setText("FROMSTART");
    form.cbPriceEK->setCurrentIndex(0);
    // The save is called directly and the form is then cancelled, so the values found afterwards
    // come from this call alone.
    form.OnSaveSettings();
  });
  EXPECT_EQ(Get(SettingsKey, kShema), Sz("FROMSTART"));
  // With no stored prices the design selection is "11110111". Setting the first combo to item 0
  // changes only the first digit.
  EXPECT_EQ(Get(SettingsKey, kPrices), Sz("01110111"));
}

// The error names the value, the key, the type it has and the type it must have (the
// control-panel entry says it in the applet's language, cpl_applet_test.cc).
TEST_F(SettingsRoundTripTest, AValueOfAnotherTypeEndsTheDoubleClickBeforeTheDialog) {
  struct Case {
    Value stored;
    const char* stored_type;
    // For a password the expected name is REG_ACCOUNT and not REG_BINARY, because an account value
    // may also be stored as text, which the read phase converts.
    const char* contract_type;
  };
  const Case kCases[] = {
      {{SettingsKey, kTimeOutCount, std::string("3")}, "REG_SZ", "REG_DWORD"},
      {{SettingsKey, kTrnDate, 7}, "REG_DWORD", "REG_BINARY"},
      {{MervoSmtpKey, kSMTPPort, std::string("25")}, "REG_SZ", "REG_DWORD"},
      {{MervoPop3Key, kPOP3Pass, 1}, "REG_DWORD", "REG_ACCOUNT"},
      {{MervoProductKey, kInstallPath, 1}, "REG_DWORD", "REG_SZ"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored.name);
    // A wrong value left by the case before would be found first, and the error would then name
    // that one instead.
    ASSERT_TRUE(Reg().DeleteKey(SettingsKey) || !Reg().KeyExists(SettingsKey));
    Put(c.stored);
    const Snapshot before = Take();
    try {
      Activate(true);
      // Reached only if the activation did not throw. An exception of another type is not caught
      // below and fails the test too.
      ADD_FAILURE() << "no error";
    } catch (const applet::EWrongValueType& e) {
      EXPECT_EQ(e.key(), c.stored.key);
      EXPECT_EQ(e.name(), c.stored.name);
      EXPECT_EQ(e.stored_type(), c.stored_type);
      EXPECT_EQ(e.contract_type(), c.contract_type);
    }
    EXPECT_EQ(forms_, 0);
    EXPECT_EQ(Take(), before);
  }
}

// A stored choice that its radio group does not list shows the group's last item and is
// written back as that item's code: the exchange method is always written as 0 or 1.
TEST_F(SettingsRoundTripTest, AChoiceBeyondTheLastItemIsTheLastItem) {
  struct Case {
    const char* name;
    int32_t stored;
    int shown;
    int32_t written;
  };
  // Source data 7 is unknown, so item 3, the last, is shown and its code 4 is written. Client type
  // 9 shows item 2 and writes code 0. The exchange method has two items whose position is the
  // code, so 2 becomes 1.
  const Case cases[] = {
      {kTypeChange, 2, 1, 1},
      {kTypeChange, 1, 1, 1},
      {kSourceData, 7, 3, 4},
      {kClientType, 9, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    Put({SettingsKey, c.name, c.stored});
    int shown = -1;
    Activate(true, [&](TfmConfig& form) {
      const std::string name = c.name;
      // Comparing through a std::string compares the text of the names and not the addresses of
      // the constants.
      shown = (name == kTypeChange   ? form.rgTypeChange
               : name == kSourceData ? form.rgSourceData
                                     : form.rgClientType)
                  ->ItemIndex();
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(Get(SettingsKey, c.name), Dword(c.written));
  }
}

TEST_F(SettingsRoundTripTest, ExtendedLogsCountOnlyWhenOne) {
  // A stored 2 is not taken as "on": the box is shown unchecked, and OK replaces the value with 0.
  for (int stored : {1, 2}) {
    Put({SettingsKey, kMervoExtendedLogs, stored});
    bool shown = false;
    Activate(true, [&](TfmConfig& form) { shown = form.chbExtendedLogs->isChecked(); });
    EXPECT_EQ(shown, stored == 1) << stored;
    EXPECT_EQ(Get(SettingsKey, kMervoExtendedLogs), Dword(stored == 1 ? 1 : 0)) << stored;
  }
}

TEST(MapRadioIndexTest, CodesAndItemsMapBothWays) {
  // Codes 1 and 2 are one above their item, while code 0 is the third item and 4 the fourth. Both
  // directions must agree, or a save without changes would alter the choice.
  const std::vector<std::pair<int, int>> code_item = {{1, 0}, {2, 1}, {0, 2}, {4, 3}};
  for (const auto& [code, item] : code_item) {
    EXPECT_EQ(TamDCOMConfig::MapRadioIndex(true, code), item) << code;
    EXPECT_EQ(TamDCOMConfig::MapRadioIndex(false, item), code) << item;
  }
}

TEST(StrToIntTest, OnlyDecimal32BitTextsAreNumbers) {
  EXPECT_EQ(applet::StrToInt("25"), 25);
  EXPECT_EQ(applet::StrToInt("-7"), -7);
  EXPECT_EQ(applet::StrToInt("2147483647"), 2147483647);
  // The texts lie just beyond the limits or are not plain decimal: 2147483648 and -2147483649 are
  // each one outside the 32-bit range. Spaces, a sign without digits and an exponent are refused
  // and not read in part.
  for (const char* bad : {"", " 1", "1 ", "x", "2147483648", "-2147483649", "+", "1e3"}) {
    EXPECT_THROW(applet::StrToInt(bad), applet::EConvertError) << bad;
  }
}

}  // namespace
}  // namespace halvex::testing
