// The settings form's controls: the bounds of the edits, the controls the language keys set,
// the enabling rules, side bar, the value condition of the retry count, the schema field, the
// closing check and the message dialog.
#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/message_box.h"
#include "common/settings.h"
#include "settings_applet/controls/plus_check_box.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/language/lang_keys.h"
#include "settings_applet/schedule/time_table.h"
#include "tests/settings_applet/form/form_test_support.h"

namespace halvex::testing {
namespace {

using applet::TfmConfig;
using applet::TMsgDlgType;
using ::testing::ElementsAre;

class FormControlsTest : public FormTest {};

// Types `key` into `edit` as the keyboard would.
void Type(QLineEdit& edit, QChar key) {
  QKeyEvent press(QEvent::KeyPress, key.toUpper().unicode(), Qt::NoModifier, QString(key));
  QApplication::sendEvent(&edit, &press);
}

// An account value is stored in at most kMaxAccountValueLength bytes (one a character in
// windows-1251): its edit takes no more, and a password is never shown.
TEST_F(FormControlsTest, AccountEditsTakeNoMoreThanTheStoreHoldsAndHidePasswords) {
  TfmConfig& form = Form();
  struct Account {
    applet::TZorvatEdit* edit;
    bool password;
  };
  for (const Account& a : {Account{form.edSMTPLogin, false}, Account{form.edSMTPPass, true},
                           Account{form.edPOP3Login, false}, Account{form.edPOP3Pass, true}}) {
    SCOPED_TRACE(a.edit->objectName().toStdString());
    a.edit->clear();
    a.edit->insert(QString(kMaxAccountValueLength + 1, QChar(u'ж')));
    EXPECT_EQ(a.edit->text().size(), kMaxAccountValueLength);
    EXPECT_EQ(a.edit->echoMode() == QLineEdit::Password, a.password);
  }
}

// Until the stored settings are put in, each number edit shows its setting's default; it
// takes digits only, and the greatest number its setting allows where that fits the edit.
TEST_F(FormControlsTest, NumberEditsShowTheirSettingsDefaultsAndTakeDigitsOnly) {
  struct Number {
    applet::TZorvatEdit* TfmConfig::*edit;
    int32_t default_value;
    std::optional<int32_t> greatest;
  };
  const Number kNumbers[] = {
      {&TfmConfig::zorvatedIntervalMervoInSrvc, kDefaultCIntervalMervoInSrvc, std::nullopt},
      {&TfmConfig::edSMTPPort, kDefaultSMTPPort, kMaxPort},
      {&TfmConfig::edPOP3Port, kDefaultPOP3Port, kMaxPort},
      {&TfmConfig::zorvatedTimeOutInterval, kDefaultTimeOutInterval, std::nullopt},
      {&TfmConfig::zorvatedTimeOutCount, kDefaultTimeOutCount, kMaxTimeOutCount},
  };
  TfmConfig& form = Form();
  form.show();
  for (const Number& n : kNumbers) {
    applet::TZorvatEdit* edit = form.*n.edit;
    SCOPED_TRACE(edit->objectName().toStdString());
    EXPECT_EQ(edit->text().toStdString(), std::to_string(n.default_value));
    EXPECT_EQ(edit->Alignment(), applet::taRightJustify);
    edit->setFocus();
    edit->setText("1");
    for (QChar key : QString("a- ,.")) Type(*edit, key);
    EXPECT_EQ(edit->text().toStdString(), "1");
    if (n.greatest) {
      edit->setText("");
      for (QChar key : QString::number(*n.greatest)) Type(*edit, key);
      EXPECT_EQ(edit->text().toStdString(), std::to_string(*n.greatest));
    }
  }
  EXPECT_TRUE(boxes_.boxes().empty());
  form.hide();
}

// The number fields of the form take the usual editing keys (select all, copy, cut, paste) and
// show the form's hint for a character they cannot take, the port spin box too.
TEST_F(FormControlsTest, NumberFieldsTakeTheEditingKeysAndShowWhatTheyRefuse) {
  TfmConfig& form = Form();
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const QString hint =
      QString::fromUtf8("Недопустимый символ: здесь можно ввести только целое число.");
  for (applet::TZorvatEdit* edit : {form.edSMTPPort, form.edPOP3Port, form.zorvatedTimeOutInterval,
                                    form.zorvatedIntervalMervoInSrvc}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    form.sbTabsItemClick(edit == form.zorvatedIntervalMervoInSrvc ? 1 : 5);
    edit->setFocus();
    edit->setText("600");
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "700");
    EXPECT_EQ(edit->text(), "700");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "700");
    EXPECT_EQ(edit->text(), "700");
    QTest::keyClick(edit, Qt::Key_End);
    QToolTip::showText(form.mapToGlobal(QPoint(0, 0)), "before", &form);
    QTest::keyClicks(edit, "q");
    EXPECT_EQ(edit->text(), "700");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), hint);
  }
  form.sbTabsItemClick(1);
  form.seHttpPort->setFocus();
  QToolTip::showText(form.mapToGlobal(QPoint(0, 0)), "before", &form);
  QTest::keyClicks(form.seHttpPort, "q");
  EXPECT_EQ(form.seHttpPort->value(), kDefaultHTTPMervoServerPort);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), hint);
  EXPECT_TRUE(boxes_.boxes().empty());
  form.hide();
}

TEST_F(FormControlsTest, FolderFieldsAreReadOnlyAndThePortSpinShowsAnyStoredPort) {
  TfmConfig& form = Form();
  // Folder fields are read-only; the schema field is a plain edit.
  for (const char* name : {"edFolderIn", "edImportLog", "edFolderOut", "edFolderImport",
                           "edFolderExport", "edSharingFolder"}) {
    SCOPED_TRACE(name);
    auto* edit = form.findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(qobject_cast<applet::TZorvatEdit*>(edit), nullptr);
  }
  // The port spin edit shows any stored port; OK refuses one out of range. Until the stored
  // settings are put in, it shows the default port.
  EXPECT_EQ(form.seHttpPort->minimum(), INT_MIN);
  EXPECT_EQ(form.seHttpPort->maximum(), INT_MAX);
  EXPECT_EQ(form.seHttpPort->value(), kDefaultHTTPMervoServerPort);
}

// The language handling finds each control a key of the language files sets by its name: each
// such name names one control of the form.
TEST_F(FormControlsTest, EveryControlALanguageKeySetsIsOnTheFormOnce) {
  TfmConfig& form = Form();
  std::set<std::string> names(std::begin(applet::kVisiblePriceCombos),
                              std::end(applet::kVisiblePriceCombos));
  for (int i = 0; i < applet::LangKeyRowCount(); ++i) {
    for (const applet::LangTarget& target : applet::LangKeyRows()[i].targets) {
      if (target.name != nullptr) names.insert(target.name);
    }
  }
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_EQ(form.findChildren<QObject*>(QString::fromStdString(name)).size(), 1) << name;
  }
}

TEST_F(FormControlsTest, ButtonsTimerTitleAndTheBaseFormsAction) {
  TfmConfig& form = Form();
  // Buttons of the services page carry their caption as hint.
  EXPECT_EQ(form.btnHttpServerPause->toolTip(), form.btnHttpServerPause->text());
  // Enter runs the connection test; the services timer ticks every second from creation.
  EXPECT_TRUE(form.btConnect->isDefault());
  EXPECT_FALSE(form.btnOK->isDefault());
  EXPECT_TRUE(form.tmrServices->isActive());
  EXPECT_EQ(form.tmrServices->interval(), 1000);
  EXPECT_EQ(form.windowTitle().toStdString(), "Настройка Halvex Mervo Utils");
  // The base form's action stays, without its shortcut.
  EXPECT_TRUE(form.actCtrlDelBlock->shortcut().isEmpty());
  applet::THalvexBaseForm base;
  EXPECT_EQ(base.actCtrlDelBlock->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
}

// The form cannot be resized: its pages are laid out for its one size (page_layout_test.cc
// checks that every text of every page is whole at that size).
TEST_F(FormControlsTest, FormHasOneSize) {
  TfmConfig& form = Form();
  form.show();
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.size(), form.minimumSize());
  EXPECT_FALSE(form.isSizeGripEnabled());
  form.hide();
}

// Until the stored settings are put in, the price combos show the default Prices setting, one
// digit per combo in the order of their tags; every price combo offers the two ways of pricing,
// and the one without a language text is hidden.
TEST_F(FormControlsTest, PriceCombosShowTheDefaultPricesInTheOrderOfTheirTags) {
  TfmConfig& form = Form();
  form.show();
  std::map<int, QComboBox*> by_tag;
  for (QComboBox* combo : form.findChildren<QComboBox*>()) {
    const int tag = combo->property("Tag").toInt();
    if (tag == 0) continue;
    EXPECT_TRUE(by_tag.emplace(tag, combo).second) << "tag " << tag << " twice";
  }
  ASSERT_GE(by_tag.size(), strlen(kDefaultPrices));
  EXPECT_EQ(by_tag.begin()->first, 1);
  EXPECT_EQ(by_tag.rbegin()->first, static_cast<int>(by_tag.size()));
  const std::set<std::string> visible(std::begin(applet::kVisiblePriceCombos),
                                      std::end(applet::kVisiblePriceCombos));
  for (const auto& [tag, combo] : by_tag) {
    const std::string name = combo->objectName().toStdString();
    SCOPED_TRACE(name);
    if (tag <= static_cast<int>(strlen(kDefaultPrices))) {
      EXPECT_EQ(combo->currentIndex(), kDefaultPrices[tag - 1] - '0');
    }
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), form.Texts.rstrByTerminal);
    EXPECT_EQ(combo->itemText(1).toStdString(), form.Texts.rstrByConverting);
    EXPECT_EQ(combo->isVisibleTo(form.pgbPrices), visible.count(name) == 1);
  }
  form.hide();
}

TEST_F(FormControlsTest, SideBarItemsShowTheirPages) {
  struct Item {
    const char* caption;
    int page;
  };
  const Item kItems[] = {{"БД", 0},      {"Импорт", 3},    {"Экспорт", 1}, {"Расписание", 7},
                         {"Журналы", 2}, {"Эл. почта", 4}, {"Службы", 5},  {"Язык", 6}};
  TfmConfig& form = Form();
  form.show();
  ASSERT_EQ(form.sbTabs->ItemCount(), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(form.sbTabs->ItemCaption(i).toStdString(), kItems[i].caption);
    form.sbTabs->ItemButton(i)->click();
    EXPECT_EQ(form.pcTabs->currentIndex(), kItems[i].page);
    EXPECT_EQ(form.frmTimetable->ScheduleVisible(), kItems[i].page == 7);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(form.sbTabs->ItemLargeImage(j), i == j ? 1 : 0);
  }
  EXPECT_EQ(form.sbTabs->ItemButton(6)->toolTip().toStdString(), "Управление службами Mervo");
  // Showing the form again starts on the database page.
  form.hide();
  form.show();
  EXPECT_EQ(form.pcTabs->currentIndex(), 0);
  EXPECT_EQ(form.sbTabs->SelectedItem(), 0);
  form.hide();
}

TEST_F(FormControlsTest, ExchangeMethodEnablesTheExchangeFolderOrTheRecipient) {
  struct Case {
    int item;
    bool buttons_enabled;
    bool recipient_read_only;
  };
  const Case kCases[] = {{0, true, true}, {1, false, false}, {0, true, true}};
  TfmConfig& form = Form();
  form.edSharingFolder->setText("/srv/sharing");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    form.rgTypeChange->ItemButton(c.item)->click();  // the user's click runs the rule
    EXPECT_EQ(form.btnSharingOpen->isEnabled(), c.buttons_enabled);
    EXPECT_EQ(form.btnSharingClear->isEnabled(), c.buttons_enabled);
    EXPECT_EQ(form.edSMTPGet->isReadOnly(), c.recipient_read_only);
    const QColor base = form.edSMTPGet->palette().color(QPalette::Base);
    EXPECT_EQ(base == QColor(Qt::white), !c.recipient_read_only);
    // The exchange folder is kept whatever the method.
    EXPECT_EQ(form.edSharingFolder->text().toStdString(), "/srv/sharing");
  }
  // Setting the item from code runs nothing; the module runs the rule itself.
  form.rgTypeChange->SetItemIndex(1);
  EXPECT_TRUE(form.btnSharingOpen->isEnabled());
  form.rgTypeChangeClick();
  EXPECT_FALSE(form.btnSharingOpen->isEnabled());
}

TEST_F(FormControlsTest, AuthenticationEnablesLoginAndPasswordAndKeepsTheirTexts) {
  TfmConfig& form = Form();
  EXPECT_FALSE(form.edSMTPLogin->isEnabled());
  EXPECT_FALSE(form.edSMTPPass->isEnabled());
  form.edSMTPLogin->setText("user");
  form.edSMTPPass->setText("secret");
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    // Setting the check from code raises its click, which runs the rule.
    form.chbUseAuthentication->SetChecked(on);
    for (QLineEdit* edit :
         {static_cast<QLineEdit*>(form.edSMTPLogin), static_cast<QLineEdit*>(form.edSMTPPass)}) {
      EXPECT_EQ(edit->isEnabled(), on);
      EXPECT_EQ(edit->palette().color(QPalette::Base) == QColor(Qt::white), on);
    }
    EXPECT_EQ(form.edSMTPLogin->text().toStdString(), "user");
    EXPECT_EQ(form.edSMTPPass->text().toStdString(), "secret");
  }
}

TEST_F(FormControlsTest, RetryCountAcceptsValuesUpToTen) {
  TfmConfig& form = Form();
  struct Case {
    double value;
    bool accept;
  };
  for (const Case& c : {Case{0, true}, Case{3, true}, Case{10, true}, Case{10.5, false},
                        Case{11, false}, Case{100, false}}) {
    bool accept = true;
    form.zorvatedTimeOutCountValueCondition(c.value, accept);
    EXPECT_EQ(accept, c.accept) << c.value;
  }

  // Typing: "1" then "0" gives 10; a further "0" would give 100 and is refused, and so is a
  // second "1": each refusal says why.
  boxes_.Clear();
  form.show();
  applet::TZorvatEdit* edit = form.zorvatedTimeOutCount;
  edit->setText("");
  edit->setFocus();
  auto type = [&](QChar key) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (key.unicode() - '0'), Qt::NoModifier,
                    QString(key));
    QApplication::sendEvent(edit, &press);
  };
  type('1');
  type('0');
  EXPECT_EQ(edit->text().toStdString(), "10");
  EXPECT_TRUE(boxes_.boxes().empty());
  type('0');
  EXPECT_EQ(edit->text().toStdString(), "10");
  edit->setText("1");
  type('1');
  EXPECT_EQ(edit->text().toStdString(), "1");
  const std::string why = "Число повторов в случае ошибки: допустимы значения от 0 до 10!";
  EXPECT_THAT(boxes_.Texts(), ElementsAre(why, why));
  EXPECT_EQ(boxes_.boxes()[0].type, TMsgDlgType::mtWarning);
  boxes_.Clear();
  // The retry interval has no such condition.
  form.zorvatedTimeOutInterval->setText("");
  edit = form.zorvatedTimeOutInterval;
  for (QChar key : QString("900")) type(key);
  EXPECT_EQ(edit->text().toStdString(), "900");
  form.hide();
}

TEST_F(FormControlsTest, SchemaLosesBlanksAtBothEndsAndServerNameIsUpperCase) {
  TfmConfig& form = Form();
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{" VASTRON5", "VASTRON5"}, Case{"VASTRON5 ", "VASTRON5"},
                        Case{"  A B  ", "A B"}, Case{"X'Y", "X'Y"}}) {
    form.edShema->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(form.edShema->text().toStdString(), c.shown) << c.typed;
  }
  form.cbServerName->setEditText("vastron");
  EXPECT_EQ(form.cbServerName->currentText().toStdString(), "VASTRON");
}

TEST_F(FormControlsTest, OkWithAPlannedScheduleWithoutTimesKeepsTheFormOpen) {
  TfmConfig& form = Form();
  form.show();
  applet::TfrmTimetable& table = *form.frmTimetable;

  // Planned, no times: OK is refused with the warning; Cancel closes.
  table.rbPlanned->click();
  ASSERT_TRUE(table.IsPlanned());
  ASSERT_TRUE(table.Rows().empty());
  EXPECT_TRUE(form.FormCloseQuery(QDialog::Rejected));
  EXPECT_TRUE(boxes_.boxes().empty());
  EXPECT_FALSE(form.FormCloseQuery(QDialog::Accepted));
  boxes_.Clear();
  form.setResult(0);
  form.btnOK->click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.result(), 0);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "Расписание не может быть пустым!");
  EXPECT_EQ(boxes_.boxes()[0].type, TMsgDlgType::mtWarning);
  EXPECT_EQ(boxes_.boxes()[0].title, "Предупреждение");
  EXPECT_EQ(boxes_.boxes()[0].buttons, applet::mbOK);
  form.btnCancel->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);

  // Planned with a time: OK closes.
  boxes_.Clear();
  form.show();
  table.rbPlanned->click();
  table.InsertTime("10:30");
  form.btnOK->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);

  // Repeating without times: OK closes.
  form.show();
  table.rbRepeat->click();
  form.btnOK->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(FormControlsTest, MessageBoxesAreCaptionedWithTheLanguageTexts) {
  // Titles by kind through the form's texts, which the language handling replaces.
  TfmConfig& form = Form();
  struct Case {
    TMsgDlgType type;
    const char* title;
  };
  for (const Case& c :
       {Case{TMsgDlgType::mtWarning, "Предупреждение"}, Case{TMsgDlgType::mtError, "Ошибка"},
        Case{TMsgDlgType::mtInformation, "Сообщение"}, Case{TMsgDlgType::mtCustom, "Сообщение"},
        Case{TMsgDlgType::mtConfirmation, "Подтверждение"}}) {
    boxes_.Clear();
    EXPECT_EQ(form.ShowMessageDlg("text", c.type, applet::mbOK), applet::mrOk);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].title, c.title);
  }
  form.Texts.dialog.vrstrError = "Error";
  boxes_.Clear();
  form.ShowMessageDlg("text", TMsgDlgType::mtError, applet::mbOK);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
}

TEST_F(FormControlsTest, SharedUnitsBoxesUseTheFormsTexts) {
  TfmConfig& form = Form();
  form.Texts.dialog.vrstrError = "Error";
  StdMsgBox("first", mbkError);
  MsgBox("second", "Own caption", mbkNotice);
  StdMsgBox("third", mbkConfirm);
  ASSERT_EQ(boxes_.boxes().size(), 3u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
  EXPECT_EQ(boxes_.boxes()[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes_.boxes()[1].title, "Own caption");
  EXPECT_EQ(boxes_.boxes()[1].type, TMsgDlgType::mtInformation);
  EXPECT_EQ(boxes_.boxes()[2].type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(boxes_.boxes()[2].title, "Подтверждение");
  // Once the form is gone, the built-in texts.
  form_.reset();
  boxes_.Clear();
  StdMsgBox("fourth", mbkError);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Ошибка");
}

TEST_F(FormControlsTest, LanguageChoiceGoesToTheModulesHandlerAndItsErrorsAreShown) {
  TfmConfig& form = Form();
  form.cbLanguage->addItems({"Русский", "English"});
  std::vector<int> chosen;
  form.OnLanguageChange = [&](int index) {
    chosen.push_back(index);
    if (index == 1) throw std::runtime_error("Нет прав записи в системный реестр!");
  };
  // Filling or selecting from code is no choice of the user.
  form.cbLanguage->setCurrentIndex(1);
  EXPECT_TRUE(chosen.empty());
  emit form.cbLanguage->activated(0);
  emit form.cbLanguage->activated(1);
  EXPECT_THAT(chosen, ElementsAre(0, 1));
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "Нет прав записи в системный реестр!");
  EXPECT_EQ(boxes_.boxes()[0].type, TMsgDlgType::mtError);
}

TEST(MessageDlgTest, RealBoxCaptionsItsButtonsAndReturnsTheResultPressed) {
  EnsureQtApplication();
  applet::TMessageDlgTexts texts;
  texts.vrstrYes = "Yes!";
  std::vector<std::string> captions;
  std::string title;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    QAbstractButton* yes = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      captions.push_back(button->text().toStdString());
      if (button->text() == "Yes!") yes = button;
    }
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  const int result = applet::MessageDlg(nullptr, "Удалить?", TMsgDlgType::mtConfirmation,
                                        applet::mbYes | applet::mbNo | applet::mbCancel, texts);
  EXPECT_EQ(result, applet::mrYes);
  EXPECT_EQ(title, "Подтверждение");
  std::sort(captions.begin(), captions.end());
  EXPECT_THAT(captions, ElementsAre("Yes!", "Нет", "Отмена"));
}

}  // namespace
}  // namespace halvex::testing
