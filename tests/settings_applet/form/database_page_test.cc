// The database page: client homes and server names, and the connection test against the
// private PostgreSQL cluster with the reference package.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/database/session.h"
#include "platform/registry/registry.h"
#include "settings_applet/form/lamp_shape.h"
#include "settings_applet/schedule/time_table.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/settings_applet/form/form_test_support.h"

namespace halvex::testing {
namespace {

using applet::TfmConfig;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kSchema[] = "VASTRON5";

// Which lamp is lit: "red", "yellow", "green" or "" for none.
std::string LitLamp(const TfmConfig& form) {
  if (form.shRed->BrushColor() == QColor(Qt::red)) return "red";
  if (form.shYellow->BrushColor() == QColor(Qt::yellow)) return "yellow";
  if (form.shGreen->BrushColor() == QColor(Qt::green)) return "green";
  return "";
}

std::vector<std::string> Items(const QComboBox& combo) {
  std::vector<std::string> items;
  for (int i = 0; i < combo.count(); ++i) items.push_back(combo.itemText(i).toStdString());
  return items;
}

class ClientHomesTest : public FormTest {
 protected:
  ClientHomesTest() {
    env_.Set("PGSYSCONFDIR", dir_.File("sysconf"));  // no file there
    env_.Set("PGSERVICEFILE", dir_.File("default.conf"));
    env_.Unset("HALVEX_PG_HOMES");
  }

  // A service file with these sections.
  std::string ServiceFile(const std::string& name, const std::vector<std::string>& services) {
    std::string text;
    for (const std::string& s : services) text += "[" + s + "]\nhost=127.0.0.1\n";
    const std::string path = dir_.File(name);
    WriteFileBytes(path, text);
    return path;
  }
};

TEST_F(ClientHomesTest, OnlySixHomesAreOfferedAndTheDefaultHomeIsNamed) {
  std::string homes;
  for (int i = 0; i < 7; ++i) {
    homes += (i ? ":" : "") +
             ServiceFile("home" + std::to_string(i) + ".conf", {"H" + std::to_string(i)});
  }
  env_.Set("HALVEX_PG_HOMES", homes);
  const std::string default_file = ServiceFile("default.conf", {"VASTRON", "OTHER"});

  TfmConfig& form = Form();
  form.show();
  std::vector<std::string> expected = {"Default [" + default_file + "]"};
  for (int i = 0; i < 6; ++i) {
    expected.push_back("Home" + std::to_string(i) + " [" +
                       dir_.File("home" + std::to_string(i) + ".conf") + "]");
  }
  EXPECT_THAT(Items(*form.cbClientHome), ElementsAreArray(expected));
  EXPECT_EQ(form.cbClientHome->currentIndex(), 0);
  EXPECT_THAT(Items(*form.cbServerName), ElementsAre("OTHER", "VASTRON"));
  EXPECT_TRUE(boxes_.boxes().empty());
  form.hide();
}

TEST_F(ClientHomesTest, WithoutADefaultHomeItemZeroStaysDefault) {
  env_.Set("HALVEX_PG_HOMES", ServiceFile("a.conf", {"A"}));
  TfmConfig& form = Form();
  form.show();
  EXPECT_THAT(Items(*form.cbClientHome),
              ElementsAre("Default", "Home0 [" + dir_.File("a.conf") + "]", "Home1", "Home2",
                          "Home3", "Home4", "Home5"));
  EXPECT_TRUE(Items(*form.cbServerName).empty());
  form.hide();
}

TEST_F(ClientHomesTest, StoredHomeIsSelectedWithItsServerNamesAndTheStoredNameIsKept) {
  env_.Set("HALVEX_PG_HOMES", ServiceFile("a.conf", {"ALPHA", "BETA", "ALPHA"}) + ":" +
                                  ServiceFile("b.conf", {"GAMMA"}));
  ServiceFile("default.conf", {"VASTRON"});
  TfmConfig& form = Form();
  // What the module puts in before the show.
  form.cbClientHome->setCurrentIndex(1);
  form.cbServerName->setEditText("BETA");
  form.Interval = 3600;
  form.show();
  EXPECT_EQ(form.cbClientHome->currentIndex(), 1);
  EXPECT_EQ(form.TestSession->Home(), 1);
  EXPECT_THAT(Items(*form.cbServerName), ElementsAre("ALPHA", "BETA"));
  EXPECT_EQ(form.cbServerName->currentIndex(), 1);
  EXPECT_EQ(form.cbServerName->currentText().toStdString(), "BETA");
  // The schedule page was loaded with the repeat count of the settings.
  EXPECT_EQ(form.frmTimetable->Interval, 3600);
  EXPECT_EQ(form.frmTimetable->ScheduleKey(), MervoScheduleKey);

  // Choosing the home in the combo gives the same list; a name not in it stays shown.
  form.cbClientHome->setCurrentIndex(2);
  form.cbClientHomeChange();
  EXPECT_EQ(form.TestSession->Home(), 2);
  EXPECT_THAT(Items(*form.cbServerName), ElementsAre("GAMMA"));
  EXPECT_EQ(form.cbServerName->currentIndex(), -1);
  EXPECT_EQ(form.cbServerName->currentText().toStdString(), "BETA");
  form.cbClientHome->setCurrentIndex(1);
  form.cbClientHomeChange();
  EXPECT_THAT(Items(*form.cbServerName), ElementsAre("ALPHA", "BETA"));
  EXPECT_EQ(form.cbServerName->currentIndex(), 1);
  form.hide();
}

// The connection test against the real server.
class ConnectionTest : public FormTest {
 protected:
  static void SetUpTestSuite() {
    const PostgresCluster& cluster = PostgresCluster::Shared();
    if (!cluster.LoadPackage(kSchema)) GTEST_SKIP() << "no package loader";
  }

  ConnectionTest() : cluster_(PostgresCluster::Shared()) {
    env_.Set("PGSERVICEFILE", cluster_.service_file());
    env_.Unset("HALVEX_PG_HOMES");
    SetLogon(cluster_.user(), cluster_.password());
    TfmConfig& form = Form();
    form.show();
    form.cbServerName->setEditText(QString::fromStdString(cluster_.service_name()));
    form.edShema->setText(kSchema);
    boxes_.Clear();
  }

  void SetLogon(const std::string& user, const std::string& password) {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString(kDBUserName, user);
    WriteAccountValue(registry, kDBPassword, password);
  }

  // Runs the test by its button; returns the one message it showed.
  applet::MessageDlgRequest RunTest() {
    boxes_.Clear();
    Form().btConnect->click();
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_FALSE(Form().TestSession->Connected());
    return boxes_.boxes().empty() ? applet::MessageDlgRequest() : boxes_.boxes()[0];
  }

  const PostgresCluster& cluster_;
};

TEST_F(ConnectionTest, RedLampAtShowAndGreenAfterASuccessfulTest) {
  EXPECT_EQ(LitLamp(Form()), "red");
  const auto box = RunTest();
  EXPECT_EQ(box.text, "Соединение успешно!");
  EXPECT_EQ(box.type, applet::TMsgDlgType::mtInformation);
  EXPECT_EQ(box.title, "Сообщение");
  EXPECT_EQ(LitLamp(Form()), "green");
  // Showing the form again puts the lamp back to red.
  Form().hide();
  Form().show();
  EXPECT_EQ(LitLamp(Form()), "red");
}

// The port of 127.0.0.1 where nothing listens (it was free a moment ago).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A failed test says why: the cause in the form's language where it is known (the login
// refused, no such section, no server there, no such database), followed on its own line by
// the database library's text; a wrong schema by the schema message alone; any other failure by
// the library's text alone.
TEST_F(ConnectionTest, FailuresShowTheirMessageAndARedLamp) {
  // The cluster's section, and sections naming a database that does not exist, a port where
  // nothing listens, and a keyword libpq does not know.
  const std::string service_file = dir_.File("pg_service.conf");
  WriteFileBytes(
      service_file,
      ReadFileBytes(cluster_.service_file()) + "\n[NODB]\nhost=" + cluster_.socket_dir() +
          "\nport=" + std::to_string(cluster_.port()) +
          "\ndbname=nosuchdb\n[NOONE]\nhost=127.0.0.1\nport=" + std::to_string(FreePort()) +
          "\ndbname=halvex\n[ODDKEY]\nhost=" + cluster_.socket_dir() +
          "\nport=" + std::to_string(cluster_.port()) + "\nnosuchkeyword=1\n");
  env_.Set("PGSERVICEFILE", service_file);
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    std::string server;
    std::string schema;
    std::string message;       // the whole message; empty: see cause
    std::string cause = "";    // the cause before the library's text; empty: its text only
    std::string library = "";  // what the library's text holds
  };
  const std::string kError = "Ошибка соединения: ";
  const std::string kNoHalvex = "на указанном сервере не установлен Halvex Mervo!";
  const std::string kCheckSchema = kError + "проверьте правильность схемы соединения!";
  const std::string u = cluster_.user();
  const std::string p = cluster_.password();
  const std::string srv = cluster_.service_name();
  const Case kCases[] = {
      {"wrong password", u, "wrong", srv, kSchema, "", kNoHalvex, "28P01"},
      {"unknown user", "nobody", "x", srv, kSchema, "", kNoHalvex, "28P01"},
      {"unknown schema", u, p, srv, "NOSUCHSCHEMA", kCheckSchema},
      {"quote in schema", u, p, srv, "VASTRON5'--", kCheckSchema},
      {"semicolon in schema", u, p, srv, "VASTRON5;DROP", kCheckSchema},
      {"blank in schema", u, p, srv, "VASTRON 5", kCheckSchema},
      {"empty schema", u, p, srv, "", kCheckSchema},
      {"unknown server", u, p, "NOSUCHSERVER", kSchema, "",
       "сервер БД не найден в файле служб: NOSUCHSERVER", "\"NOSUCHSERVER\""},
      {"no such database", u, p, "NODB", kSchema, "", "на сервере нет указанной базы данных!",
       "nosuchdb"},
      {"nothing listens", u, p, "NOONE", kSchema, "", "сервер БД недоступен!", "127.0.0.1"},
      {"unknown keyword", u, p, "ODDKEY", kSchema, "", "", "syntax error in service file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetLogon(c.user, c.password);
    Form().cbServerName->setEditText(QString::fromStdString(c.server));
    Form().edShema->setText(QString::fromStdString(c.schema));
    const auto box = RunTest();
    if (!c.message.empty()) {
      EXPECT_EQ(box.text, c.message);
    } else if (!c.cause.empty()) {
      EXPECT_THAT(box.text, ::testing::StartsWith(kError + c.cause + "\n"));
      EXPECT_THAT(box.text.substr(box.text.find('\n') + 1), ::testing::HasSubstr(c.library));
    } else {
      EXPECT_THAT(box.text, ::testing::StartsWith(kError));
      EXPECT_THAT(box.text, ::testing::HasSubstr(c.library)) << box.text;
      EXPECT_EQ(box.text.find('\n'), std::string::npos);
      EXPECT_EQ(box.text.find("Halvex Mervo"), std::string::npos);
    }
    EXPECT_EQ(box.type, applet::TMsgDlgType::mtError);
    EXPECT_EQ(box.buttons, applet::mbOK);
    EXPECT_EQ(LitLamp(Form()), "red");
  }
  // The schema text ran nowhere: the package's schema is still there.
  EXPECT_EQ(cluster_.QueryValue("SELECT count(*) FROM pg_namespace WHERE nspname = 'vastron5'"),
            "1");

  // A server that is down cannot be reached either.
  SetLogon(cluster_.user(), cluster_.password());
  Form().cbServerName->setEditText(QString::fromStdString(cluster_.service_name()));
  Form().edShema->setText(kSchema);
  cluster_.StopServer();
  const std::string down = RunTest().text;
  cluster_.RestartServer();
  EXPECT_THAT(down, ::testing::StartsWith(kError + "сервер БД недоступен!\n"));

  // And a right setting passes again afterwards.
  EXPECT_EQ(RunTest().text, "Соединение успешно!");
}

TEST_F(ConnectionTest, YellowLampAndWaitCursorWhileConnecting) {
  std::string lamp;
  bool wait_cursor = false;
  auto read_logon = Form().ReadDatabaseLogon;
  Form().ReadDatabaseLogon = [&] {
    lamp = LitLamp(Form());
    wait_cursor = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    return read_logon();
  };
  EXPECT_EQ(RunTest().text, "Соединение успешно!");
  EXPECT_EQ(lamp, "yellow");
  EXPECT_TRUE(wait_cursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConnectionTest, MessagesFollowTheLanguageTexts) {
  Form().Texts.rstrConnectError = "Connect error: ";
  Form().Texts.rstrCheckSchema = "check the schema!";
  Form().Texts.rstrNoServerSection = "no such server in the service file: ";
  Form().edShema->setText("NOSUCHSCHEMA");
  EXPECT_EQ(RunTest().text, "Connect error: check the schema!");
  Form().cbServerName->setEditText("NOSUCHSERVER");
  EXPECT_THAT(
      RunTest().text,
      ::testing::StartsWith("Connect error: no such server in the service file: NOSUCHSERVER\n"));
}

}  // namespace
}  // namespace halvex::testing
