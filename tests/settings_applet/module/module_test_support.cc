#include "tests/settings_applet/module/module_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <filesystem>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "settings_applet/module/cpl_main.h"

namespace halvex::testing {

ModalDriver::ModalDriver(std::function<void(QDialog& form)> on_form)
    : on_form_(std::move(on_form)) {
  connect(&box_timer_, &QTimer::timeout, this, [this] { BoxTick(); });
  connect(&form_timer_, &QTimer::timeout, this, [this] { FormTick(); });
  box_timer_.start(20);
  form_timer_.start(20);
}

void ModalDriver::BoxTick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    boxes_.push_back(box->text().toStdString());
    QWidget* parent = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    const QRect frame = box->frameGeometry();
    shown_.push_back({box->text().toStdString(), box->windowTitle().toStdString(),
                      parent != nullptr ? parent->objectName().toStdString() : std::string(),
                      frame.center(),
                      parent != nullptr ? parent->frameGeometry().center()
                                        : box->screen()->availableGeometry().center()});
    QList<QAbstractButton*> buttons = box->buttons();
    if (!buttons.isEmpty()) {
      buttons.front()->click();
    } else {
      box->done(0);
    }
  }
}

void ModalDriver::FormTick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() != "fmConfig") return;
  auto* form = qobject_cast<QDialog*>(modal);
  if (!handled_.insert(modal).second) {
    ++forms_left_open_;
    form->reject();
    return;
  }
  ++forms_;
  if (on_form_) {
    on_form_(*form);
  } else {
    form->reject();
  }
}

AppletTest::AppletTest() {
  EnsureQtApplication();
  env_.Set("HALVEX_REGISTRY", dir_.File("registry.db"));
  env_.Set("HALVEX_LANGUAGE_DIR", LangDir());
  env_.Set("HALVEX_RUN_DIR", dir_.File("run"));
  env_.Set("HALVEX_DATA_DIR", dir_.File("data"));
  std::filesystem::create_directories(dir_.File("run"));
  std::filesystem::create_directories(InstallDir());
  Reg().OpenKey(MervoProductKey, true);
  Reg().WriteString(kInstallPath, InstallDir());
  Reg().CloseKey();
  applet::CurrentLanguageId = kDefaultCurrentLanguageId;
  applet::FormCaption.clear();
  previous_hook_ = applet::SetMessageDlgHook([this](const applet::MessageDlgRequest& request) {
    dialogs_.push_back(request);
    return static_cast<int>(applet::mrOk);
  });
}

AppletTest::~AppletTest() { applet::SetMessageDlgHook(previous_hook_); }

platform::Registry& AppletTest::Reg() {
  if (!reg_) reg_.emplace(dir_.File("registry.db"), platform::RegAccess::kFull);
  return *reg_;
}

void AppletTest::WriteLanguageFile(const std::string& name, const std::vector<std::string>& lines) {
  std::filesystem::create_directories(LangDir());
  std::string text;
  for (const std::string& line : lines) text += Utf8ToCp1251(line) + "\r\n";
  WriteFileBytes(LangDir() + name, text);
}

const std::vector<std::string>& EnglishLanguageFile() {
  static const std::vector<std::string> kFile = {
      "[TITLE]",
      "rstrLangId=9",
      "rstrLangName=\"English\"",
      "[WORDS]",
      "rstrSchedule=\"Schedule\"",
      "rstrExportSchedule=\" Export schedule \"",
      "rstrMainCaption=\"Halvex Mervo Utils settings\"",
      "rstrExit=\"Exit\"",
      "rstrParamConnectDB=\"Database connection settings\"",
      "rstrServerName=\"Database server\"",
      "rstrShema=\"Database connection schema\"",
      "rstrOraHome=\"Oracle Homes\"",
      "rstrCheckConnect=\"Test connection\"",
      "rstrExportOUT=\"  Export (OUT)  \"",
      "rstrSeconds=\"seconds\"",
      "rstrUnloadTRN=\"Export transactions from\"",
      "rstrDataSource=\"  Data source  \"",
      "rstrClientType=\"  Client types  \"",
      "rstrPRicesMervo=\"  Prices (Mervo)  \"",
      "rstrEK=\"EC\"",
      "rstrLSP=\"LSP\"",
      "rstrLS=\"LS\"",
      "rstrEKFC=\"ECFC\"",
      "rstrLPCT=\"LPCT\"",
      "rstrLFC=\"LFC\"",
      "rstrServicingSheme=\"Service scheme\"",
      "rstrOnPrice=\"By prices\"",
      "rstrMagazineCatalogs=\"  Journal folders:  \"",
      "rstrMervoDataWrite=\"writing data into Mervo\"",
      "rstrDirSelect=\"Choose a folder\"",
      "rstrDefaultDir=\"Set the default folder\"",
      "rstrImportWithSpace=\"  Import  \"",
      "rstrAbolish=\"Cancel\"",
      "rstrSave=\"Save\"",
      "rstrLoadOnEmail=\"receiving data by e-mail\"",
      "rstrImportDirRromFile=\"Import folder for files\"",
      "rstrInterval=\"Interval - once every\"",
      "rstrSMTP=\"  SMTP  \"",
      "rstrPOP3=\"  POP3  \"",
      "rstrServerOutgoingMail=\"Outgoing mail server\"",
      "rstrPort=\"Port\"",
      "rstrUser=\"User\"",
      "rstrPassword=\"Password\"",
      "rstrReceiverAdress=\"Recipient address\"",
      "rstrSenderAdress=\"Sender address\"",
      "rstrMailInServer=\"Incoming mail server\"",
      "rstrFileExportDir=\"Working folder\"",
      "rstrLSC=\"LSC\"",
      "rstrChacngeMethod=\"  Exchange method \"",
      "rstrOnNetWork=\"Exchange folder\"",
      "rstrOnEMail=\"E-mail\"",
      "rstrHalvexDataCom=\"sending data to Halvex\"",
      "rstrServicesWithSpice=\"  Services  \"",
      "rstrStart=\"Start\"",
      "rstrStop=\"Stop\"",
      "rstrPause=\"Pause\"",
      "rstrHalvexDataComsrvHalvexExport_Out=\"Sending data to Halvex srvHalvexExport_Out:\"",
      "rstrEMailDataReceiveHalvexMervoInService="
      "\"Receiving data by e-mail HalvexMervoInService:\"",
      "rstrRestartChanges=\"The services must be restarted for the changes to take effect.\"",
      "rstrErrorResult=\" On error \"",
      "rstrOverRepeate=\"retry after\"",
      "rstrNoMoreSec=\"s, at most\"",
      "rstrRaz=\"times\"",
      "rstrLanguageSelect=\"Language\"",
      "rstrMagazineEnlarge=\"Extended journals\"",
      "rstrUseAuthentication=\"Use authentication\"",
      "rstrConnectError=\"Connection error: \"",
      "rstrNoHalvex=\"Halvex Mervo is not installed on this server!\"",
      "rstrConnectTrue=\"Connected!\"",
      "rstrCheckSchema=\"check the connection schema!\"",
      "rstrSelectDirisReadOnly=\"The chosen folder cannot be written!\"",
      "vrstrYes=\"Yes\"",
      "vrstrNo=\"No\"",
      "vrstrAll=\"All\"",
      "vrstrAllNo=\"No to all\"",
      "vrstrAllYes=\"Yes to all\"",
      "vrstrIgnore=\"Ignore\"",
      "vrstrRepeate=\"Retry\"",
      "vrstrAbort=\"Abort\"",
      "vrstrCancel=\"Cancel\"",
      "vrstrOK=\"OK\"",
      "vrstrWarning=\"Warning\"",
      "vrstrError=\"Error\"",
      "vrstrReport=\"Message\"",
      "vrstrconfirmation=\"Confirmation\"",
      "rstrMervo=\"Mervo\"",
      "rstrTesvar=\"Tesvar\"",
      "rstrMervoAndTesvar=\"Mervo and Tesvar\"",
      "rstrBonusClub=\"Bonus club\"",
      "rstrFirms=\"Companies\"",
      "rstrPerson=\"Private persons\"",
      "rstrAll=\"All\"",
      "rstrDB=\"Database\"",
      "rstrImport=\"Import\"",
      "rstrExport=\"Export\"",
      "rstrMagazines=\"Journals\"",
      "rstrEMail=\"E-mail\"",
      "rstrServices=\"Services\"",
      "rstrLanguage=\"Language\"",
      "rstrByConverting=\"recalculated\"",
      "rstrByTerminal=\"terminal\"",
      "rstrScheduleCannotBeEmpty=\"The schedule cannot be empty!\"",
      "rstrFormHelp=\"Halvex Mervo Utils configuration utility\"",
      "rstrplusgroupbox3=\"Language\"",
      "rstrgbEmailImport=\"Receiving files by e-mail\"",
      "rstrgbHttpServer=\"Receiving data over HTTP\"",
      "rstrlblHttpPort=\"Port for incoming connections\"",
      "rstrlblMervoHttpServer=\"Receiving data over HTTP Halvex Mervo HTTP Server:\"",
      "rstrNoServerSection=\"the database server is not in the service file: \"",
      "rstrServerUnreachable=\"the database server cannot be reached!\"",
      "rstrNoDatabase=\"the server has no such database!\"",
      "rstrValueOutOfRange=\"%1: the value must be from %2 to %3!\"",
      "rstrSMTPPortName=\"Outgoing mail server port\"",
      "rstrPOP3PortName=\"Incoming mail server port\"",
      "rstrIntervalName=\"Interval of receiving files by e-mail, seconds\"",
      "rstrTimeOutIntervalName=\"Retry after an error in, seconds\"",
      "rstrTimeOutCountName=\"Number of retries after an error\"",
      "rstrHttpPortName=\"Port for incoming HTTP connections\"",
      "[SCHEDULE]",
      "vrstrHour=\"h\"",
      "vrstrMinute=\"min\"",
      "vrstrSecond=\"s\"",
      "vrstrNumber=\"No.\"",
      "vrstrCaption=\"Schedule\"",
      "vrstrAddTime=\"Adding a run time\"",
      "vrstrdelTime=\"Deleting a run time\"",
      "vrstrPattern=\"  Repeat type  \"",
      "vrstrPlanned=\"Scheduled\"",
      "vrstrRepeat=\"Periodic\"",
      "vrstrEvery=\"Repeat every\"",
      "vrstrAdd=\"Add\"",
      "vrstrDel=\"Delete\"",
      "vrstrApply=\"Apply\"",
      "vrstrCancel=\"Cancel\"",
      "vrstrTime=\"Time\"",
      "vrstrNoAccess=\"No rights to write the system registry!\"",
      "vrstrError=\"Error\"",
      "vrstrMSGDelete=\"Delete?\"",
      "vrstrAutoStart=\"Run when the service starts, whatever the schedule\"",
  };
  return kFile;
}

}  // namespace halvex::testing
