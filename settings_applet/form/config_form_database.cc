// The database page of the settings form: client homes, server names, and the connection test.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <exception>
#include <filesystem>
#include <vector>

#include "common/settings.h"
#include "platform/database/client_homes.h"
#include "platform/database/db_error.h"
#include "platform/database/package.h"
#include "platform/database/session.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/lamp_shape.h"
#include "settings_applet/schedule/time_table.h"

namespace halvex::applet {
namespace {

constexpr int kOfferedHomes = 6;  // items "Home0" ... "Home5"

// A letter followed by letters, digits, "_", "$" or "#", at most 30 characters: what may stand
// as a schema in the test's statement.
bool IsPlainIdentifier(const std::string& text) {
  if (text.empty() || text.size() > 30) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(text[0])) return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$' && c != '#') return false;
  }
  return true;
}

// The name of the default home: the first service file of libpq's own lookup that exists.
std::string DefaultHomeName() {
  for (const std::string& file : platform::db::DefaultServiceFiles()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) return file;
  }
  return "";
}

// The message of a failed connect: the cause in the form's language where the database layer
// can tell it, with the library's text after it; else the library's text alone.
std::string ConnectFailureMessage(const TConfigFormTexts& texts, const platform::db::DbError& error,
                                  const std::string& server) {
  using platform::db::ConnectFailure;
  std::string cause;
  switch (error.connect_failure()) {
    case ConnectFailure::kLoginRefused:
      cause = texts.rstrNoHalvex;
      break;
    case ConnectFailure::kNoServiceSection:
      cause = texts.rstrNoServerSection + server;
      break;
    case ConnectFailure::kServerUnreachable:
      cause = texts.rstrServerUnreachable;
      break;
    case ConnectFailure::kNoDatabase:
      cause = texts.rstrNoDatabase;
      break;
    case ConnectFailure::kNone:
      return error.what();
  }
  return cause + "\n" + error.what();
}

void DisconnectQuietly(platform::db::Session& session) {
  try {
    session.Disconnect();
  } catch (const std::exception&) {
    // The session is disconnected all the same.
  }
}

}  // namespace

void TfmConfig::FillClientHomes() {
  int index = cbClientHome->currentIndex();
  std::vector<platform::db::ClientHome> homes;
  std::string default_name;
  try {
    homes = platform::db::ClientHomes();
    default_name = DefaultHomeName();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
  cbClientHome->setItemText(0, default_name.empty()
                                   ? QString("Default")
                                   : QString::fromStdString("Default [" + default_name + "]"));
  for (int i = 0; i < kOfferedHomes; ++i) {
    QString text = QString("Home%1").arg(i);
    if (i < static_cast<int>(homes.size())) {
      text += QString::fromStdString(" [" + homes[i].name + "]");
    }
    cbClientHome->setItemText(i + 1, text);
  }
  if (index < 0 || index >= cbClientHome->count()) index = 0;
  cbClientHome->setCurrentIndex(index);
  TestSession->SetHome(index);
  // A failure of the alias list must not keep the schedule page from loading: OK would store
  // a page that was never loaded.
  try {
    FillServerNames();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
  frmTimetable->Interval = Interval;
  frmTimetable->SetScheduleKey(MervoScheduleKey, "");
}

void TfmConfig::cbClientHomeChange() {
  TestSession->SetHome(cbClientHome->currentIndex() < 0 ? 0 : cbClientHome->currentIndex());
  try {
    FillServerNames();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

void TfmConfig::FillServerNames() {
  const std::vector<std::string> names = platform::db::ServerNames(TestSession->Home());
  const QString kept = cbServerName->currentText();
  cbServerName->clear();
  for (const std::string& name : names) cbServerName->addItem(QString::fromStdString(name));
  // The name finds its section whatever its letter case, and so selects its item.
  cbServerName->setCurrentIndex(cbServerName->findText(kept, Qt::MatchFixedString));
  // A name that is not in the list stays in the field and is what OK stores.
  cbServerName->setEditText(kept);
}

void TfmConfig::ShowConnectState(bool busy) {
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (TShape* lamp : {shRed, shYellow, shGreen}) lamp->SetBrushColor(face);
  if (busy) {
    shYellow->SetBrushColor(Qt::yellow);
    shYellow->repaint();  // the connect that follows blocks the dialog
  } else if (TestSession->Connected()) {
    shGreen->SetBrushColor(Qt::green);
  } else {
    shRed->SetBrushColor(Qt::red);
  }
}

void TfmConfig::edShemaChange() {
  const QString trimmed = edShema->text().trimmed();
  if (trimmed != edShema->text()) edShema->setText(trimmed);
}

void TfmConfig::btConnectClick() {
  using platform::db::DbError;
  using platform::db::DbErrorKind;
  std::string error;
  ShowConnectState(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    const DatabaseLogon logon = ReadDatabaseLogon ? ReadDatabaseLogon() : DatabaseLogon();
    TestSession->SetUsername(logon.user_name);
    TestSession->SetPassword(logon.password);
    TestSession->SetServer(cbServerName->currentText().toStdString());
    TestSession->SetHome(cbClientHome->currentIndex() < 0 ? 0 : cbClientHome->currentIndex());
    TestSession->Connect();
  } catch (const DbError& e) {
    error = Texts.rstrConnectError +
            ConnectFailureMessage(Texts, e, cbServerName->currentText().toStdString());
  } catch (const std::exception& e) {
    error = Texts.rstrConnectError + e.what();
  }
  QApplication::restoreOverrideCursor();
  ShowConnectState(false);
  if (!error.empty()) {
    ShowMessageDlg(error, TMsgDlgType::mtError, mbOK);
    return;
  }
  if (!TestSession->Connected()) return;

  const std::string schema = edShema->text().toStdString();
  try {
    // The schema goes into the statement only as a checked identifier; anything else is a
    // wrong schema and nothing runs.
    if (!IsPlainIdentifier(schema)) {
      throw DbError(DbErrorKind::kCompile, "", "schema is no plain identifier");
    }
    platform::db::Package package(TestSession.get());
    package.SetPackageName(schema + ".HALVEX_EXPORT_OUT_PACK");
    package.GetVariable("GV_EMITENT");
    DisconnectQuietly(*TestSession);
    // The lamp stays green: the test passed.
    ShowMessageDlg(Texts.rstrConnectTrue, TMsgDlgType::mtInformation, mbOK);
    return;
  } catch (const DbError& e) {
    error = Texts.rstrConnectError +
            (e.kind() == DbErrorKind::kCompile ? Texts.rstrCheckSchema : std::string(e.what()));
  } catch (const std::exception& e) {
    error = Texts.rstrConnectError + e.what();
  }
  DisconnectQuietly(*TestSession);
  ShowConnectState(false);
  ShowMessageDlg(error, TMsgDlgType::mtError, mbOK);
}

}  // namespace halvex::applet
