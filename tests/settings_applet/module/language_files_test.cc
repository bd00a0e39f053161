// Language files: the profile format, the default Russian file, finding and listing files, the
// language chosen when the form is created, texts applied to the form, fallbacks.
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <map>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "settings_applet/controls/date_time_selector.h"
#include "settings_applet/controls/plus_group_box.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/language/lang_keys.h"
#include "settings_applet/language/lang_utils.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/language/profile_file.h"
#include "settings_applet/language/shipped_languages.h"
#include "settings_applet/module/cpl_main.h"
#include "settings_applet/schedule/time_table.h"
#include "tests/settings_applet/module/module_test_support.h"

namespace halvex::testing {
namespace {

using applet::ProfileFile;
using applet::TfmConfig;

// Runs the language support against real ini files in a test folder: a test writes its files, sets
// the language id, creates the form and compares what its controls and text records then hold. The
// form picks its language while it is being constructed, so files, folder and
// applet::CurrentLanguageId have to be in place before CreateForm. Later changes go through
// cbLanguageChange or ApplyLanguage, which work on the existing form. The id is a global shared
// with the applet, so tests both set it and read it back to see which language won. The profile
// reader and writer are tested first, without a form.
class LanguageTest : public AppletTest {
 protected:
  // Passing InstallFormLanguage to the constructor is what ties the language choice to
  // construction. A second call replaces form_, so a reference returned by an earlier call must
  // not be used afterwards.
  TfmConfig& CreateForm() {
    form_ = std::make_unique<TfmConfig>(nullptr, applet::InstallFormLanguage);
    return *form_;
  }
  // Labels, buttons and group boxes share no common text accessor, so each kind is tried in turn.
  // qobject_cast gives null for a null object, so an unknown name and a control of another kind
  // both reach the failure at the end; the empty string lets the test go on to its other checks.
  std::string Caption(const char* name) {
    QObject* object = form_->findChild<QObject*>(name);
    if (auto* label = qobject_cast<QLabel*>(object)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(object)) return group->title().toStdString();
    ADD_FAILURE() << "no control " << name;
    return "";
  }
  // The name has to belong to an existing widget, because the result of findChild is used
  // directly.
  std::string Hint(const char* name) {
    return form_->findChild<QWidget*>(name)->toolTip().toStdString();
  }
  // The name is appended without a separator, so LangDir() has to end with one.
  std::string RussianFile() { return LangDir() + applet::kRussianLangFile; }

  // Owned here, and therefore destroyed before the members of the base fixture.
  std::unique_ptr<TfmConfig> form_;
};

// An English file carrying id 9 with a few keys of each kind of target.
const std::vector<std::string> kEnglish = {
    "[TITLE]",
    "rstrLangId=9",
    "rstrLangName=\"English\"",
    "[WORDS]",
    "rstrMainCaption=\"Halvex Mervo Utils setup\"",
    "rstrServerName=\"  Database server  \"",
    "rstrDirSelect=\"Choose a folder\"",
    "rstrStart=\"Start\"",
    "rstrMervo=\"Mervo only\"",
    "rstrDB=\"Database\"",
    "rstrByTerminal=\"terminal\"",
    "rstrByConverting=\"recalculated\"",
    "rstrConnectTrue=\"Connected!\"",
    "rstrShema=\"<b>Schema</b>\"",
    "vrstrOK=\"Fine\"",
    "rstrOnEMail=Mail by e-mail  ",
    "[SCHEDULE]",
    "vrstrCaption=\"Schedule\"",
};

// The file is written in windows-1251 while the expected strings are UTF-8, so the Cyrillic case
// also covers the conversion on reading. Section and key names match without regard to case, and
// spaces around the equals sign do not count.
TEST(ProfileFileTest, ReadsAsTheProfileFunctionsDo) {
  TempDir dir;
  WriteFileBytes(dir.File("a.ini"), Utf8ToCp1251("[Words]\r\n"
                                                 "Quoted = \"  padded  \"\r\n"
                                                 "Plain =   padded   \r\n"
                                                 "Cyrillic=\"Сервер БД\"\r\n"
                                                 "Empty=\r\n"
                                                 "Number= 42\r\n"
                                                 "[Other]\r\n"
                                                 "Plain=other\r\n"));
  ProfileFile file(dir.File("a.ini"));
  EXPECT_TRUE(file.loaded());
  // Quotes are stripped but protect the spaces inside them; the unquoted value on the next line
  // loses its outer spaces.
  EXPECT_EQ(file.ReadString("WORDS", "quoted", "-"), "  padded  ");
  EXPECT_EQ(file.ReadString("words", "PLAIN", "-"), "padded");
  EXPECT_EQ(file.ReadString("Words", "Cyrillic", "-"), "Сервер БД");
  // A key that is present with nothing after the equals sign yields the empty string. The default
  // is for a missing key or a missing section only.
  EXPECT_EQ(file.ReadString("Words", "Empty", "-"), "");
  EXPECT_EQ(file.ReadString("Words", "Missing", "-"), "-");
  EXPECT_EQ(file.ReadString("Missing", "Plain", "-"), "-");
  EXPECT_EQ(file.ReadInteger("Words", "Number", 0), 42);
  // "padded" is not a number, so the caller's default of -1 comes back instead of 0.
  EXPECT_EQ(file.ReadInteger("Words", "Plain", -1), -1);
  EXPECT_EQ(file.ReadString("Other", "Plain", "-"), "other");

  // A file that does not exist still gives a usable object: loaded() is false and reads answer
  // with their defaults.
  ProfileFile missing(dir.File("none.ini"));
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.ReadString("Words", "Plain", "-"), "-");
}

// Covers the three places a write can land. "Y" matches y=2 and replaces that line, taking the
// spelling of the call; "w" is new in [A] and goes after its last key but before the blank line;
// "C" has no section yet and is appended at the end of the file. The comment line, x=1 and [B]
// stay as they were.
TEST(ProfileFileTest, WritesInPlaceAndKeepsOtherLines) {
  TempDir dir;
  WriteFileBytes(dir.File("a.ini"), "; comment\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
  ProfileFile file(dir.File("a.ini"));
  // The writer adds no quotes of its own: those wanted in the file are part of the value passed
  // in, as the plain 4 and 5 below show.
  file.WriteString("a", "Y", "\"два\"");
  file.WriteString("A", "w", "4");
  file.WriteString("C", "v", "5");
  file.Save();
  EXPECT_EQ(ReadFileBytes(dir.File("a.ini")), "; comment\r\n[A]\r\nx=1\r\nY=\"" +
                                                  Utf8ToCp1251("два") +
                                                  "\"\r\nw=4\r\n\r\n[B]\r\nz=3\r\n[C]\r\nv=5\r\n");
}

TEST(ProfileFileTest, AFolderThatCannotBeWrittenGivesTheProfileError) {
  TempDir dir;
  WriteFileBytes(dir.File("not-a-folder"), "");
  // The path leads through a regular file, so opening it fails for every user. A folder with its
  // write permission removed would not stop root. WriteString stands outside the try because the
  // error is expected from Save.
  ProfileFile file(dir.File("not-a-folder") + "/a.ini");
  file.WriteString("A", "x", "1");
  try {
    file.Save();
    FAIL() << "no error";
  } catch (const applet::ProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("not-a-folder") + "/a.ini");
  }
}

TEST_F(LanguageTest, TheDefaultFileHoldsEveryKeyInTableOrderInWindows1251) {
  applet::WriteDefaultLanguageFile(LangDir());
  const std::string bytes = ReadFileBytes(RussianFile());
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // this text.
  EXPECT_EQ(
      bytes.rfind("[TITLE]\r\nrstrLangId=25\r\nrstrLangName=\"" + Utf8ToCp1251("Русский") +
                      "\"\r\n[WORDS]\r\nrstrSchedule=\"" + Utf8ToCp1251("Расписание") + "\"\r\n",
                  0),
      0u);
  // Keys in table order, each quoted; the HTTP row's key is not in the file.
  size_t last = 0;
  // The search starts at the row's section heading because some keys occur in more than one
  // section, such as vrstrCancel in WORDS and SCHEDULE. The line break before the key and the
  // equals sign after it keep a key from matching inside a longer one.
  for (int i = 0; i < applet::LangKeyRowCount(); ++i) {
    const applet::LangKeyRow& row = applet::LangKeyRows()[i];
    size_t at =
        bytes.find("\r\n" + std::string(row.key) + "=", bytes.find("[" + std::string(row.section)));
    if (!row.in_default_file) {
      EXPECT_EQ(at, std::string::npos) << row.key;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << row.key;
    // One running position is kept across all sections, so this checks the order of the sections
    // as well as the order of the keys within them.
    EXPECT_GT(at, last) << row.key;
    last = at;
    const std::string quoted = "\"" + Utf8ToCp1251(row.default_text) + "\"";
    // The match begins at the line break, so the value starts after two characters for the break,
    // the key, and one for the equals sign. For the 12 characters of rstrSchedule that is at + 15.
    EXPECT_EQ(bytes.substr(at + 3 + strlen(row.key), quoted.size()), quoted) << row.key;
  }
  EXPECT_LT(bytes.find("[WORDS]"), bytes.find("[SCHEDULE]"));
  EXPECT_NE(bytes.find("vrstrNumber=\"\xB9\""), std::string::npos);  // "№" in windows-1251
}

TEST_F(LanguageTest, RewritingTheDefaultFileResetsItsKeysAndKeepsOwnOnes) {
  WriteLanguageFile(applet::kRussianLangFile, {"[TITLE]", "rstrLangId=7", "[WORDS]",
                                               "rstrServerName=\"edited\"", "myOwnKey=\"mine\""});
  // Works key by key on the file that is there instead of replacing it: table keys and the id go
  // back to their defaults, 7 becoming 25, while a key the table does not know survives.
  applet::WriteDefaultLanguageFile(LangDir());
  ProfileFile file(RussianFile());
  EXPECT_EQ(file.ReadInteger("TITLE", "rstrLangId", 0), 25);
  EXPECT_EQ(file.ReadString("WORDS", "rstrServerName", ""), "Сервер БД");
  EXPECT_EQ(file.ReadString("WORDS", "myOwnKey", ""), "mine");
}

// File b has a title but no id and is listed with id 0; a has no [TITLE] and is left out; Other_c
// has a valid title but does not match the mask. The list is ordered by file name, giving b, c, d.
TEST_F(LanguageTest, OnlyFilesWithATitleAreLanguageFiles) {
  WriteLanguageFile("Halvex_Mervo_Config_b.ini", {"[TITLE]", "rstrLangName=\"No id\""});
  WriteLanguageFile("Halvex_Mervo_Config_a.ini", {"[WORDS]", "rstrDB=\"x\""});
  WriteLanguageFile("Halvex_Mervo_Config_c.ini", {"[TITLE]", "rstrLangId=9", "rstrLangName=C"});
  WriteLanguageFile("Halvex_Mervo_Config_d.ini", {"[TITLE]", "rstrLangId=9", "rstrLangName=D"});
  WriteLanguageFile("Other_c.ini", {"[TITLE]", "rstrLangId=9"});
  applet::TLangList list;
  applet::EnumLanguageFiles(LangDir() + applet::kLangFileMask, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].FileName, "Halvex_Mervo_Config_b.ini");
  EXPECT_EQ(list[0].LangId, 0);
  EXPECT_EQ(list[0].LangName, "No id");
  EXPECT_EQ(list[1].LangName, "C");
  // The inquiry takes the first file of an id, the form's list selects the last.
  EXPECT_EQ(applet::FindLanguageFile(LangDir() + applet::kLangFileMask, 9),
            "Halvex_Mervo_Config_c.ini");
  // Id 0 in the list only means that the file names none. A search for 0 therefore finds nothing,
  // although b is listed with it.
  EXPECT_EQ(applet::FindLanguageFile(LangDir() + applet::kLangFileMask, 0), "");
  EXPECT_EQ(applet::FindLanguageFile(LangDir() + applet::kLangFileMask, 25), "");
  QComboBox combo;
  // Files c and d both carry 9, and the later one is selected: index 2 of b, c, d.
  EXPECT_TRUE(applet::FillLanguageCombo(9, list, &combo));
  EXPECT_EQ(combo.currentIndex(), 2);
  // Filling again with an id no entry carries returns false and clears the selection. The count is
  // still 3, so the old entries were replaced and not added to.
  EXPECT_FALSE(applet::FillLanguageCombo(25, list, &combo));
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(combo.count(), 3);
}

TEST_F(LanguageTest, AnEmptyFolderGetsTheRussianFileAndItsTexts) {
  // With no file for id 9, or any file at all, the form writes the Russian file, selects it and
  // moves the id to 25.
  applet::CurrentLanguageId = 9;
  TfmConfig& form = CreateForm();
  EXPECT_TRUE(std::filesystem::is_regular_file(RussianFile()));
  EXPECT_EQ(applet::CurrentLanguageId, 25);
  ASSERT_EQ(form.cbLanguage->count(), 1);
  EXPECT_EQ(form.cbLanguage->itemText(0).toStdString(), "Русский");
  EXPECT_EQ(form.LangFile, RussianFile());
  EXPECT_EQ(applet::FormCaption, "Настройка Halvex Mervo Utils");
  EXPECT_EQ(form.windowTitle().toStdString(), "Настройка Halvex Mervo Utils");
  EXPECT_EQ(Caption("laServerName"), "Сервер БД");
  EXPECT_EQ(Caption("rgTypeChange"), "  Способ обмена ");
  // The services rows: the file's one-line texts, the HTTP row's built-in two lines (its
  // line feed and carriage return shown as one line break).
  EXPECT_EQ(Caption("Label12"), "Передача данных в Halvex srvHalvexExport_Out:");
  EXPECT_EQ(Caption("lblMervoHttpServer"), "Прием данных по http\nHalvex Mervo HTTP Server:");
}

TEST_F(LanguageTest, TheChosenLanguageSetsCaptionsHintsItemsAndMessages) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  applet::CurrentLanguageId = 9;
  TfmConfig& form = CreateForm();
  EXPECT_EQ(applet::CurrentLanguageId, 9);
  EXPECT_EQ(form.LangFile, LangDir() + "Halvex_Mervo_Config_en.ini");
  EXPECT_EQ(form.cbLanguage->currentText().toStdString(), "English");
  EXPECT_EQ(applet::FormCaption, "Halvex Mervo Utils setup");
  EXPECT_EQ(Caption("laServerName"), "  Database server  ");
  // A single key, rstrDirSelect, supplies the hint of all five folder buttons.
  for (const char* button :
       {"bbtnFolderIn", "bbtnFolderOut", "bbtnImportLog", "bbtnFolderImport", "bbtnFolderExport"}) {
    EXPECT_EQ(Hint(button), "Choose a folder") << button;
  }
  // rstrStart goes to both the caption and the hint of each start button.
  for (const char* button : {"btnOutStart", "btnInSrvcStart", "btnHttpServerStart"}) {
    EXPECT_EQ(Caption(button), "Start") << button;
    EXPECT_EQ(Hint(button), "Start") << button;
  }
  EXPECT_EQ(form.rgSourceData->Items().at(0).toStdString(), "Mervo only");
  EXPECT_EQ(form.rgTypeChange->Items().at(1).toStdString(), "Mail by e-mail");  // unquoted
  EXPECT_EQ(form.sbTabs->ItemCaption(0).toStdString(), "Database");
  for (const char* name : applet::kVisiblePriceCombos) {
    auto* combo = form.findChild<QComboBox*>(name);
    EXPECT_EQ(combo->itemText(0).toStdString(), "terminal") << name;
    EXPECT_EQ(combo->itemText(1).toStdString(), "recalculated") << name;
  }
  // This combo does not take the two price items given to those in kVisiblePriceCombos.
  EXPECT_NE(form.cbPriceEKP->itemText(0).toStdString(), "terminal");
  EXPECT_EQ(form.Texts.rstrConnectTrue, "Connected!");
  EXPECT_EQ(form.Texts.rstrDirSelect, "Choose a folder");
  EXPECT_EQ(form.Texts.dialog.vrstrOK, "Fine");
  EXPECT_EQ(form.frmTimetable->TimeTableTexts.vrstrCaption, "Schedule");
  // QLabel by default detects markup and renders it. text() returns the source string in either
  // case, so the caption check alone would not notice a label that interprets the tags.
  EXPECT_EQ(form.laShema->textFormat(), Qt::PlainText);  // markup is shown, not run
  EXPECT_EQ(Caption("laShema"), "<b>Schema</b>");
  // Keys the file lacks keep the built-in texts.
  EXPECT_EQ(Caption("laOraHome"), "Oracle Homes");
  EXPECT_EQ(form.Texts.rstrCheckSchema, "проверьте правильность схемы соединения!");
  EXPECT_EQ(form.Texts.dialog.vrstrCancel, "Отмена");
  EXPECT_EQ(form.sbTabs->ItemCaption(1).toStdString(), "Импорт");
  EXPECT_EQ(form.frmTimetable->TimeTableTexts.vrstrAdd, "Добавить");
}

// What the user reads with side-bar item `item` chosen: the captions, hints and items of the
// visible controls, each after the name of its control. The language list shows the files' own
// names.
std::vector<std::string> TextsShown(TfmConfig& form, int item) {
  form.sbTabsItemClick(item);
  // Lets the work queued by the page switch finish before the controls are read.
  QApplication::processEvents();
  std::vector<std::string> texts = {"window: " + form.windowTitle().toStdString()};
  auto add = [&texts](const QWidget* widget, const QString& text) {
    if (!text.isEmpty())
      texts.push_back(widget->objectName().toStdString() + ": " + text.toStdString());
  };
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    // isVisible is false for controls on other pages, and for all of them while the form itself is
    // not shown. The caller must call show() first, or only the window title is returned and a
    // check over the texts proves nothing.
    if (!widget->isVisible() || widget == form.cbLanguage) continue;
    add(widget, widget->toolTip());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(widget, label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(widget, button->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(widget, group->title());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) add(widget, combo->itemText(i));
    }
    if (auto* table = qobject_cast<QTableWidget*>(widget)) {
      for (int i = 0; i < table->columnCount(); ++i) {
        // A column whose header was never set has no header item.
        if (table->horizontalHeaderItem(i) != nullptr)
          add(widget, table->horizontalHeaderItem(i)->text());
      }
    }
  }
  return texts;
}

bool HasCyrillic(const std::string& text) {
  // Tested on UTF-16 units, where a Cyrillic letter is one unit in the range U+0400 to U+04FF; in
  // UTF-8 it would be two bytes. The sign "№" (U+2116) lies outside the range and does not count
  // as Russian text.
  const QString wide = QString::fromStdString(text);
  return std::any_of(wide.begin(), wide.end(),
                     [](QChar c) { return c.unicode() >= 0x400 && c.unicode() <= 0x4FF; });
}

// With a language file that gives every key, no control of any page keeps a built-in Russian
// text: every caption, hint and item the user reads is a text of the language file (the
// services item's hint and the exchange folder buttons' hints too). Checked with the English
// file the applet ships and with a file whose texts are the keys themselves.
TEST_F(LanguageTest, EveryTextOfEveryPageComesFromTheLanguageFile) {
  // Rows are grouped by section so that each heading is written once. The map sorts the sections
  // by name, so their order in this file differs from the default file.
  std::map<std::string, std::vector<std::string>> sections;
  for (int i = 0; i < applet::LangKeyRowCount(); ++i) {
    const applet::LangKeyRow& row = applet::LangKeyRows()[i];
    sections[row.section].push_back(std::string(row.key) + "=\"" + row.key + "\"");
  }
  std::vector<std::string> keys = {"[TITLE]", "rstrLangId=9", "rstrLangName=\"Keys\""};
  for (const auto& [section, lines] : sections) {
    keys.push_back("[" + section + "]");
    keys.insert(keys.end(), lines.begin(), lines.end());
  }
  const std::vector<std::string>* const files[] = {&EnglishLanguageFile(), &keys};
  for (const std::vector<std::string>* file : files) {
    SCOPED_TRACE(file == &keys ? "keys" : "English");
    WriteLanguageFile("Halvex_Mervo_Config_en.ini", *file);
    applet::CurrentLanguageId = 9;
    TfmConfig& form = CreateForm();
    // Stops here if the file was not chosen; otherwise the fallback to Russian would report nearly
    // every control as a separate failure.
    ASSERT_EQ(applet::CurrentLanguageId, 9);
    // Needed by TextsShown, which skips controls that are not visible.
    form.show();
    for (int item = 0; item < form.sbTabs->ItemCount(); ++item) {
      for (const std::string& text : TextsShown(form, item)) {
        EXPECT_FALSE(HasCyrillic(text)) << "side-bar item " << item << ", " << text;
      }
    }
    form.hide();
  }
}

// Every message text, message-box button and box title of WORDS is taken from the file, also
// those whose keys the SCHEDULE section repeats (vrstrCancel, vrstrError).
TEST_F(LanguageTest, EveryMessageTextOfTheFileReachesTheForm) {
  using FormText = std::string applet::TConfigFormTexts::*;
  using DialogText = std::string applet::TMessageDlgTexts::*;
  // Pairs each key with the member it must reach. Every key is later given its own name as its
  // text, so two members filled from each other's keys show up as a mismatch.
  const std::vector<std::pair<const char*, FormText>> form_texts = {
      {"rstrConnectError", &applet::TConfigFormTexts::rstrConnectError},
      {"rstrNoHalvex", &applet::TConfigFormTexts::rstrNoHalvex},
      {"rstrConnectTrue", &applet::TConfigFormTexts::rstrConnectTrue},
      {"rstrCheckSchema", &applet::TConfigFormTexts::rstrCheckSchema},
      {"rstrSelectDirisReadOnly", &applet::TConfigFormTexts::rstrSelectDirisReadOnly},
      {"rstrScheduleCannotBeEmpty", &applet::TConfigFormTexts::rstrScheduleCannotBeEmpty},
      {"rstrDirSelect", &applet::TConfigFormTexts::rstrDirSelect},
      {"rstrByTerminal", &applet::TConfigFormTexts::rstrByTerminal},
      {"rstrByConverting", &applet::TConfigFormTexts::rstrByConverting},
  };
  const std::vector<std::pair<const char*, DialogText>> dialog_texts = {
      {"vrstrOK", &applet::TMessageDlgTexts::vrstrOK},
      {"vrstrCancel", &applet::TMessageDlgTexts::vrstrCancel},
      {"vrstrAbort", &applet::TMessageDlgTexts::vrstrAbort},
      {"vrstrRepeate", &applet::TMessageDlgTexts::vrstrRepeate},
      {"vrstrIgnore", &applet::TMessageDlgTexts::vrstrIgnore},
      {"vrstrYes", &applet::TMessageDlgTexts::vrstrYes},
      {"vrstrNo", &applet::TMessageDlgTexts::vrstrNo},
      {"vrstrAll", &applet::TMessageDlgTexts::vrstrAll},
      {"vrstrAllNo", &applet::TMessageDlgTexts::vrstrAllNo},
      {"vrstrAllYes", &applet::TMessageDlgTexts::vrstrAllYes},
      {"vrstrWarning", &applet::TMessageDlgTexts::vrstrWarning},
      {"vrstrError", &applet::TMessageDlgTexts::vrstrError},
      {"vrstrReport", &applet::TMessageDlgTexts::vrstrReport},
      {"vrstrconfirmation", &applet::TMessageDlgTexts::vrstrconfirmation},
  };
  std::vector<std::string> lines = {"[TITLE]", "rstrLangId=9", "rstrLangName=\"English\"",
                                    "[WORDS]"};
  for (const auto& [key, text] : form_texts) lines.push_back(std::string(key) + "=\"" + key + "\"");
  for (const auto& [key, text] : dialog_texts) {
    lines.push_back(std::string(key) + "=\"" + key + "\"");
  }
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", lines);
  applet::CurrentLanguageId = 9;
  TfmConfig& form = CreateForm();
  for (const auto& [key, text] : form_texts) EXPECT_EQ(form.Texts.*text, key);
  for (const auto& [key, text] : dialog_texts) EXPECT_EQ(form.Texts.dialog.*text, key);
  // The error type takes its box title from the file too. The fixture records the box in dialogs_,
  // whose last entry is read only after the check that there is one.
  form.ShowMessageDlg("x", applet::TMsgDlgType::mtError, applet::mbOK);
  ASSERT_FALSE(dialogs_.empty());
  EXPECT_EQ(dialogs_.back().title, "vrstrError");
}

// The folder picker is Qt's own dialog: its labels and buttons speak the form's language, and
// follow a change of the language.
TEST_F(LanguageTest, TheFolderPickerSpeaksTheLanguageOfTheForm) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  TfmConfig& form = CreateForm();
  // What the picker shows: the caption of its "look in" label and of its buttons.
  auto picker_texts = [this, &form] {
    std::vector<std::string> texts;
    // SelectFolder does not return until its modal dialog closes. The timer set beforehand fires
    // inside the dialog's own event loop, reads the texts and then rejects the dialog, which lets
    // SelectFolder return. Capturing texts by reference works because it outlives that call.
    QTimer::singleShot(0, [&texts] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        ADD_FAILURE() << "no folder picker";
        return;
      }
      // lookInLabel is the object name inside Qt's own file dialog, so the picker must not be the
      // platform's native one.
      texts.push_back(dialog->findChild<QLabel*>("lookInLabel")->text().toStdString());
      for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
        texts.push_back(button->text().toStdString());
      }
      dialog->reject();
    });
    form.SelectFolder(dir_.path(), "Выбор каталога");
    return texts;
  };
  const std::vector<std::string> russian = picker_texts();
  // One label and two buttons. The caption of the first button is not compared.
  ASSERT_EQ(russian.size(), 3u);
  EXPECT_EQ(russian[0], "Перейти к:");
  EXPECT_EQ(russian[2], "Отмена");

  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  const std::vector<std::string> english = picker_texts();
  ASSERT_EQ(english.size(), 3u);
  EXPECT_EQ(english[0], "Look in:");
  EXPECT_EQ(english[2], "Cancel");
}

TEST_F(LanguageTest, PriceItemsKeepTheirSelectionWhenTheLanguageChanges) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  TfmConfig& form = CreateForm();
  // The two combos get different positions, so a language change that put every combo on the same
  // item would be noticed. The item text checked at the end shows that the items really were
  // replaced.
  form.cbPriceLPCT->setCurrentIndex(1);
  form.cbPriceEK->setCurrentIndex(0);
  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  EXPECT_EQ(form.cbPriceLPCT->currentIndex(), 1);
  EXPECT_EQ(form.cbPriceEK->currentIndex(), 0);
  EXPECT_EQ(form.cbPriceEK->itemText(0).toStdString(), "terminal");
}

TEST_F(LanguageTest, AFileThatCannotBeReadFallsBackWhollyToBuiltInTexts) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  applet::CurrentLanguageId = 9;
  TfmConfig& form = CreateForm();
  ASSERT_EQ(Caption("laServerName"), "  Database server  ");
  // The file in use turns into something that cannot be read as a file.
  std::filesystem::remove(form.LangFile);
  // A directory of the same name keeps the path in existence while reading it as a file fails.
  std::filesystem::create_directory(form.LangFile);
  applet::ApplyLanguage(form);
  // The fallback covers the id as well as the texts. Captions, window title, messages, radio items
  // and schedule texts are each sampled to show that no English is left among the Russian.
  EXPECT_EQ(applet::CurrentLanguageId, 25);
  EXPECT_EQ(Caption("laServerName"), "Сервер БД");
  EXPECT_EQ(applet::FormCaption, "Настройка Halvex Mervo Utils");
  EXPECT_EQ(form.Texts.rstrConnectTrue, "Соединение успешно!");
  EXPECT_EQ(form.rgSourceData->Items().at(0).toStdString(), "Mervo");
  EXPECT_EQ(form.frmTimetable->TimeTableTexts.vrstrCaption, "Расписание");
}

TEST_F(LanguageTest, AnIdNoFileCarriesFallsBackToRussian) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  applet::WriteDefaultLanguageFile(LangDir());
  // No file carries 33. The English file is there too, so ending on Russian is a choice by id and
  // not just the only entry available.
  applet::CurrentLanguageId = 33;
  TfmConfig& form = CreateForm();
  EXPECT_EQ(applet::CurrentLanguageId, 25);
  EXPECT_EQ(form.cbLanguage->currentText().toStdString(), "Русский");
}

TEST_F(LanguageTest, WhenNoFileCarriesRussianTheDefaultFileIsRewrittenAndChosen) {
  WriteLanguageFile(applet::kRussianLangFile,
                    {"[TITLE]", "rstrLangId=7", "rstrLangName=\"Edited\"", "[WORDS]",
                     "rstrServerName=\"edited\"", "myOwnKey=\"mine\""});
  // Two steps fail in turn: no file carries 33, and none carries 25 because the Russian file was
  // edited to 7. Only then is that file rewritten in place, which restores its id and "Сервер БД"
  // but keeps myOwnKey.
  applet::CurrentLanguageId = 33;
  TfmConfig& form = CreateForm();
  EXPECT_EQ(applet::CurrentLanguageId, 25);
  EXPECT_EQ(form.LangFile, RussianFile());
  EXPECT_EQ(Caption("laServerName"), "Сервер БД");
  EXPECT_EQ(ProfileFile(RussianFile()).ReadString("WORDS", "myOwnKey", ""), "mine");
}

TEST_F(LanguageTest, TheRussianFileIsNotRewrittenWhileItIsFound) {
  WriteLanguageFile(applet::kRussianLangFile,
                    {"[TITLE]", "rstrLangId=25", "rstrLangName=\"Русский\"", "[WORDS]",
                     "rstrServerName=\"Сервер (правка)\""});
  CreateForm();
  EXPECT_EQ(Caption("laServerName"), "Сервер (правка)");
  // The file was written without rstrDB, and a rewrite would have added it. Getting the default
  // back shows that the file was left alone.
  EXPECT_EQ(ProfileFile(RussianFile()).ReadString("WORDS", "rstrDB", "-"), "-");
}

TEST_F(LanguageTest, AFileWithoutAnIdIsListedAndAppliedAsRussian) {
  applet::WriteDefaultLanguageFile(LangDir());
  WriteLanguageFile("Halvex_Mervo_Config_x.ini",
                    {"[TITLE]", "rstrLangName=\"X\"", "[WORDS]", "rstrDB=\"X-DB\""});
  TfmConfig& form = CreateForm();
  int x = form.cbLanguage->findText("X");
  ASSERT_GE(x, 0);
  // The texts come from the chosen file, but since it names no id, 25 is both set and stored, not
  // the 0 it is listed with.
  applet::cbLanguageChange(form, x);
  EXPECT_EQ(form.sbTabs->ItemCaption(0).toStdString(), "X-DB");
  EXPECT_EQ(applet::CurrentLanguageId, 25);
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, false));
  EXPECT_EQ(Reg().ReadInteger(kCurrentLanguageId), 25);
  Reg().CloseKey();
}

TEST_F(LanguageTest, ALanguageChangeIsStoredAtOnce) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  TfmConfig& form = CreateForm();
  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  EXPECT_EQ(applet::CurrentLanguageId, 9);
  EXPECT_EQ(Caption("laServerName"), "  Database server  ");
  // Read straight from the registry without accepting the form: the change of the list itself
  // stores the id.
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, false));
  EXPECT_EQ(Reg().ReadInteger(kCurrentLanguageId), 9);
  Reg().CloseKey();
}

TEST_F(LanguageTest, ALanguageChangeWithoutRightsIsShownAndTheTextsStay) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", kEnglish);
  TfmConfig& form = CreateForm();
  // Opened with creation allowed so that the key exists before it is protected.
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
  Reg().CloseKey();
  Reg().SetProtected(SettingsKey, true);
  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  // The failed store is reported once and does not undo the change on screen.
  EXPECT_EQ(Caption("laServerName"), "  Database server  ");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].text, "Нет прав записи в системный реестр!");
}

// Every language the applet ships has a text for every key it writes: the Russian file for
// every key of the default file, the English one for every key. No English text is Russian.
TEST_F(LanguageTest, EveryShippedLanguageHasEveryKey) {
  for (const applet::TShippedLanguage& language : applet::ShippedLanguages()) {
    SCOPED_TRACE(language.tag);
    for (int i = 0; i < applet::LangKeyRowCount(); ++i) {
      const applet::LangKeyRow& row = applet::LangKeyRows()[i];
      const char* text = language.text(row);
      // The Russian file leaves out rows that are not in the default file, so a null text is
      // accepted for those.
      if (language.lang_id == applet::kRussianLangId && !row.in_default_file) continue;
      ASSERT_NE(text, nullptr) << row.section << " " << row.key;
      if (language.lang_id == applet::kEnglishLangId) {
        EXPECT_FALSE(HasCyrillic(text)) << row.key;
      }
    }
  }
}

// The installation's language folder (the files the build writes for the package) offers
// every language the applet ships; choosing English gives the English texts.
TEST_F(LanguageTest, TheInstalledLanguagesAreOfferedAndEnglishCanBeChosen) {
  // Set before CreateForm, because the folder is read while the form is constructed.
  env_.Set("HALVEX_LANGUAGE_DIR", HALVEX_INSTALLED_LANGUAGE_DIR);
  TfmConfig& form = CreateForm();
  std::vector<std::string> offered;
  for (int i = 0; i < form.cbLanguage->count(); ++i) {
    offered.push_back(form.cbLanguage->itemText(i).toStdString());
  }
  // Comparing the whole list in order also catches an extra file in the package.
  EXPECT_EQ(offered, (std::vector<std::string>{"English", "Русский"}));
  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  EXPECT_EQ(applet::CurrentLanguageId, 9);
  // The shipped text has no padding, unlike the one in kEnglish.
  EXPECT_EQ(Caption("laServerName"), "Database server");
  EXPECT_EQ(form.Texts.dialog.vrstrError, "Error");
}

// A read-only form said once that nothing can be saved: choosing a language applies it to the
// form without trying to store it, and without a second box.
TEST_F(LanguageTest, ALanguageChosenInAReadOnlyFormIsAppliedWithoutASecondBox) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", EnglishLanguageFile());
  TfmConfig& form = CreateForm();
  ASSERT_TRUE(Reg().OpenKey(SettingsKey, true));
  Reg().CloseKey();
  Reg().SetProtected(SettingsKey, true);
  form.SetReadOnly(true);
  applet::cbLanguageChange(form, form.cbLanguage->findText("English"));
  EXPECT_EQ(Caption("laServerName"), "Database server");
  EXPECT_TRUE(dialogs_.empty());
  // Opened read-only because the key is protected. The missing value together with the empty
  // dialogs_ shows that no store was tried; the same protection on a writable form gives one box.
  ASSERT_TRUE(Reg().OpenKeyReadOnly(SettingsKey));
  EXPECT_FALSE(Reg().ValueExists(kCurrentLanguageId));
  Reg().CloseKey();
}

// The date drop-down names months and days in the form's language, and follows a change of it.
TEST_F(LanguageTest, TheDateDropDownSpeaksTheLanguageOfTheForm) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", EnglishLanguageFile());
  TfmConfig& form = CreateForm();
  // Fixes the month the calendar shows, October, which the expected month name below relies on.
  form.dtsTrnDate->SetDateTime(DateTime::FromDate(2024, 10, 7));
  struct Case {
    const char* language;
    QLocale::Language locale;
  };
  // Russian comes twice so that the change back from English is covered too.
  for (const Case& c : {Case{"Русский", QLocale::Russian}, Case{"English", QLocale::English},
                        Case{"Русский", QLocale::Russian}}) {
    SCOPED_TRACE(c.language);
    applet::cbLanguageChange(form, form.cbLanguage->findText(QString::fromUtf8(c.language)));
    QCalendarWidget* calendar = form.dtsTrnDate->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    const QLocale expected(c.locale);
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    ASSERT_NE(month, nullptr);
    // The standalone form is needed for Russian, where a month named alone differs from a month
    // within a date: "октябрь" against "октября".
    EXPECT_EQ(month->text(), expected.standaloneMonthName(10));
    // The names of the days above the days of the month (the first row of the month's table).
    const QAbstractItemModel* days = calendar->findChild<QTableView*>()->model();
    // The row is gathered whole and searched by name, because the first day of the week depends on
    // the locale and the columns shift with it. QLocale counts days from 1 for Monday to 7 for
    // Sunday.
    QStringList names;
    for (int column = 0; column < days->columnCount(); ++column) {
      names << days->data(days->index(0, column)).toString();
    }
    for (int day = 1; day <= 7; ++day) {
      EXPECT_TRUE(names.contains(expected.dayName(day, QLocale::ShortFormat)))
          << day << ": " << names.join(", ").toStdString();
    }
  }
}

TEST_F(LanguageTest, AFolderWhereTheDefaultFileCannotBeWrittenFailsTheForm) {
  // A regular file stands where the folder should be, so the default file cannot be created in it.
  // Unlike an unreadable language file, this has no fallback: the exception leaves the form's
  // constructor and form_ stays empty.
  WriteFileBytes(dir_.File("lang-file"), "");
  env_.Set("HALVEX_LANGUAGE_DIR", dir_.File("lang-file"));
  EXPECT_THROW(CreateForm(), applet::ProfileWriteError);
}

}  // namespace
}  // namespace halvex::testing
