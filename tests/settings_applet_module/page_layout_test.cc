// The settings form at its design size: every text of every page is shown whole, in the
// default Russian texts and in an English language file.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <set>
#include <string>
#include <vector>

#include "settings_applet/form/config_form.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/module/cpl_main.h"
#include "tests/settings_applet_module/module_test_support.h"

namespace halvex::testing {
namespace {

using applet::TfmConfig;

// An English language file: every text of the form and of the schedule page.
const std::vector<std::string> kEnglishFile = {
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

// Shows the real form and measures its widgets with the metrics of their own fonts. No picture is
// compared: each finding is a line of text naming the widget and the sizes, and an empty set means
// that the page is whole.
class PageLayoutTest : public AppletTest {
 protected:
  // The form in the language of `lang_id`, shown at its design size.
  TfmConfig& ShowForm(int lang_id) {
    // Set before the form is built, since the form takes its texts from the current language
    // during construction.
    applet::CurrentLanguageId = lang_id;
    // The new form is built before the assignment destroys the old one, so a reference from an
    // earlier ShowForm call must not be used after this line.
    form_ = std::make_unique<TfmConfig>(nullptr, applet::InstallFormLanguage);
    form_->show();
    return *form_;
  }

  // What of the texts shown with `page` is not whole: a control that does not lie within its
  // parent or is squeezed below the room its layout needs, a label whose text (wrapped where the
  // label wraps) needs more room than the label has or has a line starting with a blank, a
  // button whose caption is wider than the button.
  std::set<std::string> CutTexts(TfmConfig& form, int page) {
    form.pcTabs->setCurrentIndex(page);
    // Showing a page only queues some of the layout work; without handling those events the sizes
    // below could still be the ones from before the layout.
    QApplication::processEvents();
    // A new set for each call, so a control that is visible on several pages is reported for each
    // of them.
    std::set<std::string> cut;
    auto size = [](const QSize& s) {
      return std::to_string(s.width()) + "x" + std::to_string(s.height());
    };
    for (QWidget* widget : form.findChildren<QWidget*>()) {
      // isVisible is false for widgets on the pages that are not current, which limits the check
      // to this page and needs the form to be shown. Child windows are left out because their
      // geometry is in screen coordinates, not in those of the parent.
      if (!widget->isVisible() || widget->isWindow()) continue;
      const std::string name = widget->objectName().toStdString();
      // Both rectangles are in the parent's coordinates. In a parent 200 wide, a child at x = 150
      // with width 60 ends at 209, past the last column 199, and is reported. So is a visible
      // child of size 0x0, because QRect::contains is false for a null rectangle.
      if (!widget->parentWidget()->rect().contains(widget->geometry())) {
        cut.insert(name + " lies outside its parent");
      }
      if (widget->layout() != nullptr) {
        // A fixed size or a tight parent can hold a widget below its layout's minimum, and its
        // children then overlap or get cut. One dimension is enough: needing 180x40 and having
        // 170x60 is reported.
        const QSize needed = widget->layout()->minimumSize();
        if (needed.width() > widget->width() || needed.height() > widget->height()) {
          cut.insert(name + " needs " + size(needed) + ", has " + size(widget->size()));
        }
      }
      const QFontMetrics metrics(widget->font());
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QString text = label->text();
        // The room without the frame and the contents margins, which text cannot use.
        const QRect room = label->contentsRect();
        // The height of 100000 is practically no limit, so the result tells how tall the text gets
        // at the label's real width. Three wrapped lines of 15 need 45 and do not fit a label 30
        // high. A single word wider than the label cannot be wrapped and shows up as excess width
        // instead.
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000),
                                                  label->wordWrap() ? Qt::TextWordWrap : 0, text);
        if (needed.width() > room.width() || needed.height() > room.height()) {
          cut.insert(name + " \"" + text.toStdString() + "\" needs " + size(needed.size()) +
                     ", has " + size(room.size()));
        }
        const QStringList lines = text.split('\n');
        // Starts at the second line: a blank at the start of the whole text is allowed, one after
        // a line break is not. " Send" passes and "Send\n data" is reported. Only breaks written
        // in the text are looked at, not those made by wrapping.
        for (qsizetype i = 1; i < lines.size(); ++i) {
          // Two line breaks in a row give an empty line, which has no first character to read.
          if (!lines[i].isEmpty() && lines[i][0].isSpace()) {
            cut.insert(name + " \"" + text.toStdString() + "\": a line starts with a blank");
          }
        }
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // The caption is measured as one line, and a width equal to the room still passes. An
        // ampersand that marks a shortcut key counts in the width, which makes the check slightly
        // stricter.
        if (metrics.horizontalAdvance(button->text()) > button->contentsRect().width()) {
          cut.insert(name + " \"" + button->text().toStdString() + "\" is wider than its button");
        }
      }
    }
    return cut;
  }

  // Destroyed before the AppletTest part, so the form goes while its registry and language folder
  // are still set up.
  std::unique_ptr<TfmConfig> form_;
};

// Goes through both languages and all pages in one run and reports each finding as a failure of
// its own, so that one cut text does not hide the next.
TEST_F(PageLayoutTest, EveryTextIsWholeAtTheDesignSize) {
  // Only the English file is written; language 25 has none here and shows the form's default
  // texts. The 9 below matches rstrLangId=9 in the file.
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglishFile);
  for (int lang_id : {25, 9}) {
    TfmConfig& form = ShowForm(lang_id);
    // If building the form had switched to another language, the pages would be measured with the
    // wrong texts, so the test stops here.
    ASSERT_EQ(applet::CurrentLanguageId, lang_id);
    // A form that grew to fit its contents could show every text whole and still be wrong at the
    // design size, so the size is checked before the pages.
    EXPECT_EQ(form.size(), QSize(561, 541));
    for (int page = 0; page < form.pcTabs->count(); ++page) {
      for (const std::string& cut : CutTexts(form, page)) {
        ADD_FAILURE() << "language " << lang_id << ", page " << page << ": " << cut;
      }
    }
    // ShowForm builds the next form while this one still exists; hiding it keeps the two from
    // being on screen together.
    form.hide();
  }
}

}  // namespace
}  // namespace halvex::testing
