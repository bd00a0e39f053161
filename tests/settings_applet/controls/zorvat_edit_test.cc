#include "settings_applet/controls/zorvat_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>
#include <vector>

#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

// The settings form's judge of the retry count.
void AtMostTen(double value, bool& accept) { accept = value <= 10; }

class ZorvatEditTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureQtApplication(); }
};

struct KeyCase {
  const char* name;
  TEditMode mode;
  const char* text;
  int cursor;  // caret position; -1: the whole text selected
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  bool at_most_ten;
  const char* expected;
};

// The locale of the tests writes a decimal comma.
const KeyCase kKeyCases[] = {
    {"number takes a digit", teNumber, "12", 2, Qt::Key_5, {}, false, "125"},
    {"number inserts at the caret", teNumber, "12", 1, Qt::Key_5, {}, false, "152"},
    {"number refuses a letter", teNumber, "12", 2, Qt::Key_A, {}, false, "12"},
    {"number refuses a sign", teNumber, "12", 0, Qt::Key_Minus, {}, false, "12"},
    {"number refuses a separator", teNumber, "12", 2, Qt::Key_Comma, {}, false, "12"},
    {"number refuses a blank", teNumber, "12", 2, Qt::Key_Space, {}, false, "12"},
    {"number refuses paste keys", teNumber, "12", 2, Qt::Key_V, Qt::ControlModifier, false, "12"},
    {"number refuses cut keys", teNumber, "12", -1, Qt::Key_X, Qt::ControlModifier, false, "12"},
    {"number takes backspace", teNumber, "12", 2, Qt::Key_Backspace, {}, false, "1"},
    {"number backspace at start", teNumber, "12", 0, Qt::Key_Backspace, {}, false, "12"},
    {"number replaces the selection", teNumber, "12", -1, Qt::Key_7, {}, false, "7"},
    {"number lets arrows pass", teNumber, "12", 2, Qt::Key_Left, {}, false, "12"},
    {"number lets Delete pass", teNumber, "12", 0, Qt::Key_Delete, {}, false, "2"},
    {"veto accepts ten", teNumber, "1", 1, Qt::Key_0, {}, true, "10"},
    {"veto refuses eleven", teNumber, "1", 1, Qt::Key_1, {}, true, "1"},
    {"veto refuses a hundred", teNumber, "10", 2, Qt::Key_0, {}, true, "10"},
    {"veto judges the would-be text", teNumber, "10", 0, Qt::Key_0, {}, true, "010"},
    {"veto lets the text become empty", teNumber, "7", 1, Qt::Key_Backspace, {}, true, ""},
    {"veto judges backspace", teNumber, "250", 3, Qt::Key_Backspace, {}, true, "250"},
    {"currency takes a separator", teCurrency, "1", 1, Qt::Key_Comma, {}, false, "1,"},
    {"currency takes two decimals", teCurrency, "1,2", 3, Qt::Key_3, {}, false, "1,23"},
    {"currency refuses a third decimal", teCurrency, "1,23", 4, Qt::Key_4, {}, false, "1,23"},
    {"currency takes digits before", teCurrency, "1,23", 0, Qt::Key_4, {}, false, "41,23"},
    {"currency refuses a second separator", teCurrency, "1,2", 1, Qt::Key_Comma, {}, false, "1,2"},
    {"currency starts with a separator", teCurrency, "", 0, Qt::Key_Comma, {}, false, ","},
    {"currency refuses a point", teCurrency, "1", 1, Qt::Key_Period, {}, false, "1"},
    {"currency refuses a letter", teCurrency, "1", 1, Qt::Key_E, {}, false, "1"},
    {"float takes many decimals", teFloat, "1,2345", 6, Qt::Key_6, {}, false, "1,23456"},
    {"float veto", teFloat, "9,5", 0, Qt::Key_1, {}, true, "9,5"},
    {"float veto accepts", teFloat, "9,5", 3, Qt::Key_1, {}, true, "9,51"},
    {"text takes everything", teText, "ab", 2, Qt::Key_Minus, {}, false, "ab-"},
    {"text takes paste keys", teText, "ab", 2, Qt::Key_V, Qt::ControlModifier, false, "abpasted"},
};

TEST_F(ZorvatEditTest, KeysAreFilteredByMode) {
  for (const KeyCase& c : kKeyCases) {
    QApplication::clipboard()->setText("pasted");
    TZorvatEdit edit;
    edit.SetEditMode(c.mode);
    if (c.at_most_ten) edit.SetOnValueCondition(AtMostTen);
    edit.setText(QString::fromUtf8(c.text));
    if (c.cursor < 0) {
      edit.selectAll();
    } else {
      edit.setCursorPosition(c.cursor);
    }
    QTest::keyClick(&edit, c.key, c.modifiers);
    EXPECT_EQ(edit.text().toStdString(), c.expected) << c.name;
  }
}

TEST_F(ZorvatEditTest, VetoSeesTheValueOfTheWouldBeText) {
  TZorvatEdit edit;
  edit.SetEditMode(teCurrency);
  std::vector<double> seen;
  edit.SetOnValueCondition([&](double value, bool& accept) {
    seen.push_back(value);
    EXPECT_TRUE(accept);
  });
  edit.setText("12");
  edit.setCursorPosition(1);
  QTest::keyClick(&edit, Qt::Key_Comma);
  QTest::keyClick(&edit, Qt::Key_5);
  EXPECT_EQ(edit.text(), "1,52");
  EXPECT_EQ(seen, (std::vector<double>{1.2, 1.52}));
}

TEST_F(ZorvatEditTest, JudgeThatThrowsRefuses) {
  TZorvatEdit edit;
  edit.SetEditMode(teNumber);
  edit.SetOnValueCondition([](double, bool&) { throw std::runtime_error("judge failed"); });
  QTest::keyClick(&edit, Qt::Key_4);
  EXPECT_EQ(edit.text(), "");
}

TEST_F(ZorvatEditTest, ModeSetsTheAlignment) {
  TZorvatEdit edit;
  EXPECT_EQ(edit.EditMode(), teText);
  EXPECT_EQ(edit.Alignment(), taLeftJustify);
  for (TEditMode mode : {teFloat, teCurrency, teNumber}) {
    edit.SetEditMode(mode);
    EXPECT_EQ(edit.Alignment(), taRightJustify);
    EXPECT_TRUE(edit.alignment() & Qt::AlignRight);
  }
  edit.SetEditMode(teText);
  EXPECT_TRUE(edit.alignment() & Qt::AlignLeft);
}

TEST_F(ZorvatEditTest, ExitFormatsTheText) {
  struct Case {
    TEditMode mode;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {teNumber, "", "0"},           {teNumber, "007", "7"},
      {teNumber, "abc", "0"},        {teNumber, "12,6", "13"},  // pasted text
      {teNumber, "-2,5", "-3"},      {teCurrency, "5", "5,00"},
      {teCurrency, "1,5", "1,50"},   {teCurrency, ",5", "0,50"},
      {teCurrency, "1,005", "1,01"}, {teCurrency, "", "0,00"},
      {teCurrency, "x", "0,00"},     {teFloat, "1,50", "1,5"},
      {teFloat, "", "0,0"},          {teFloat, "100", "100"},
      {teFloat, "0,0001", "0,0001"}, {teFloat, "0,000001", "1E-6"},
      {teFloat, "1e20", "1E20"},     {teFloat, "123456789012345678", "1,23456789012346E17"},
      {teFloat, "0,1", "0,1"},       {teText, "  as typed ", "  as typed "},
  };
  for (const Case& c : cases) {
    TZorvatEdit edit;
    edit.SetEditMode(c.mode);
    edit.setText(QString::fromUtf8(c.text));
    edit.EditExit();
    EXPECT_EQ(edit.text().toStdString(), c.expected) << c.mode << " '" << c.text << "'";
  }
}

TEST_F(ZorvatEditTest, LeavingTheEditFormatsIt) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new TZorvatEdit(&window);
  auto* next = new TZorvatEdit(&window);
  layout->addWidget(edit);
  layout->addWidget(next);
  edit->SetEditMode(teNumber);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();
  QApplication::processEvents();
  edit->clear();
  next->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(edit->text(), "0");
}

TEST_F(ZorvatEditTest, TabOnEnterMovesTheFocusOn) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new TZorvatEdit(&window);
  auto* next = new TZorvatEdit(&window);
  layout->addWidget(edit);
  layout->addWidget(next);
  edit->SetTabOnEnter(true);
  edit->SetEditMode(teCurrency);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();
  QApplication::processEvents();
  edit->setText("3");
  QTest::keyClick(edit, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(next->hasFocus());
  EXPECT_EQ(edit->text(), "3,00");
}

}  // namespace
}  // namespace halvex::applet
