/*
 * Drives a TZorvatEdit with simulated keys, clipboard contents and focus changes, and checks the
 * text it is left with. A key or paste in the numeric modes first has to fit the mode; the text it
 * would give then goes as a number to the value condition, which can refuse it. Text put in by
 * setText passes neither check, so the tests use it to set up a starting state. Formatting comes
 * later, in EditExit, reached directly or by losing the focus. Expected numbers carry a decimal
 * comma, so the results depend on the locale of the test application.
 */
#include "settings_applet/controls/zorvat_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

// The settings form's judge of the retry count.
void AtMostTen(double value, bool& accept) { accept = value <= 10; }

class ZorvatEditTest : public ::testing::Test {
 protected:
  // Qt widgets can't be constructed before a QApplication exists, so it is ensured ahead of each
  // test body.
  void SetUp() override { testing::EnsureQtApplication(); }
};

struct KeyCase {
  const char* name;
  TEditMode mode;
  const char* text;
  int cursor;  // caret position; -1: the whole text selected
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  // Installs AtMostTen as the value condition; otherwise the edit has none and only the mode
  // filters.
  bool at_most_ten;
  // The whole text after the key; equal to the starting text where the key is refused or merely
  // moves the caret.
  const char* expected;
};

// The locale of the tests writes a decimal comma.
const KeyCase kKeyCases[] = {
    {"number takes a digit", teNumber, "12", 2, Qt::Key_5, {}, false, "125"},
    {"number inserts at the caret", teNumber, "12", 1, Qt::Key_5, {}, false, "152"},
    {"number refuses a letter", teNumber, "12", 2, Qt::Key_A, {}, false, "12"},
    {"number takes a sign that opens it", teNumber, "12", 0, Qt::Key_Minus, {}, false, "-12"},
    {"number takes a sign that replaces all", teNumber, "12", -1, Qt::Key_Minus, {}, false, "-"},
    {"number refuses a sign inside", teNumber, "12", 1, Qt::Key_Minus, {}, false, "12"},
    {"number refuses a second sign", teNumber, "-12", 0, Qt::Key_Plus, {}, false, "-12"},
    {"number refuses a separator", teNumber, "12", 2, Qt::Key_Comma, {}, false, "12"},
    {"number refuses a blank", teNumber, "12", 2, Qt::Key_Space, {}, false, "12"},
    {"number refuses pasted letters", teNumber, "12", 2, Qt::Key_V, Qt::ControlModifier, false,
     "12"},
    {"number cuts the selection", teNumber, "12", -1, Qt::Key_X, Qt::ControlModifier, false, ""},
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
    // Set anew for each case because the cut case leaves "12" on the clipboard; the later paste
    // into a text edit would then give "ab12" instead of "abpasted".
    QApplication::clipboard()->setText("pasted");
    TZorvatEdit edit;
    edit.SetEditMode(c.mode);
    // The condition is in place before setText, yet the starting text "250" stands: it judges
    // keys, not text set by the program. Backspace there would give 25, still above ten, so it is
    // refused.
    if (c.at_most_ten) edit.SetOnValueCondition(AtMostTen);
    edit.setText(QString::fromUtf8(c.text));
    if (c.cursor < 0) {
      edit.selectAll();
    } else {
      // Has to follow setText, which moves the caret to the end of the text.
      edit.setCursorPosition(c.cursor);
    }
    QTest::keyClick(&edit, c.key, c.modifiers);
    EXPECT_EQ(edit.text().toStdString(), c.expected) << c.name;
  }
}

// The usual editing keys work in a number edit as in any edit: select all, copy, cut, paste,
// undo. What is pasted goes in only when every character of it could be typed there.
TEST_F(ZorvatEditTest, EditingKeysWorkInANumberEdit) {
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  struct Case {
    const char* name;
    const char* text;
    const char* clipboard;
    std::vector<Step> steps;
    const char* expected;
    // For a paste this repeats the clipboard text: whether taken, cut short or refused, a paste
    // must not change the clipboard.
    const char* clipboard_after;
  };
  const Step kSelectAll{Qt::Key_A, Qt::ControlModifier};
  const Step kCopy{Qt::Key_C, Qt::ControlModifier};
  const Step kCut{Qt::Key_X, Qt::ControlModifier};
  const Step kPaste{Qt::Key_V, Qt::ControlModifier};
  const Step kUndo{Qt::Key_Z, Qt::ControlModifier};
  // Without a select-all the caret stands at the end, so pasting "-1" into "12" would put the sign
  // inside and the whole paste is refused. With a limit of five, "1234" has room for one character
  // of "567890" and becomes "12345". Undoing a cut brings the text back but leaves the cut text on
  // the clipboard.
  const Case kCases[] = {
      {"select all, then type",
       "600",
       "",
       {kSelectAll, {Qt::Key_7, {}}, {Qt::Key_0, {}}, {Qt::Key_0, {}}},
       "700",
       ""},
      {"select all and copy", "8085", "", {kSelectAll, kCopy}, "8085", "8085"},
      {"select all and cut", "8085", "", {kSelectAll, kCut}, "", "8085"},
      {"paste digits", "12", "345", {kPaste}, "12345", "345"},
      {"paste over all", "12", "25", {kSelectAll, kPaste}, "25", "25"},
      {"paste a signed number over all", "12", "-1", {kSelectAll, kPaste}, "-1", "-1"},
      {"paste a sign inside", "12", "-1", {kPaste}, "12", "-1"},
      {"paste letters", "12", "1a", {kSelectAll, kPaste}, "12", "1a"},
      {"paste beyond the length limit", "1234", "567890", {kPaste}, "12345", "567890"},
      {"undo a cut", "8085", "", {kSelectAll, kCut, kUndo}, "8085", "8085"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QApplication::clipboard()->setText(c.clipboard);
    TZorvatEdit edit;
    edit.SetEditMode(teNumber);
    edit.setMaxLength(5);
    // Also clears the undo history and puts the caret at the end, so an undo step can't go back
    // past this text.
    edit.setText(c.text);
    // All steps go to the same edit, so a selection made by one is what the next one copies, cuts
    // or replaces.
    for (const Step& step : c.steps) QTest::keyClick(&edit, step.key, step.modifiers);
    EXPECT_EQ(edit.text().toStdString(), c.expected);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.clipboard_after);
  }
}

// A character a number edit cannot take is refused where the user sees it: the edit shows its
// refusal hint (as the platform's numeric edit shows a balloon). A key it takes shows none, nor
// does a value its judge refuses (the judge says why).
TEST_F(ZorvatEditTest, ARefusedCharacterShowsTheHint) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new TZorvatEdit(&window);
  layout->addWidget(edit);
  edit->SetEditMode(teNumber);
  edit->SetOnValueCondition(AtMostTen);
  edit->SetRefusalHint("only digits");
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  struct Case {
    const char* typed;
    bool hint;
    const char* text;
  };
  // The cases build on each other in one edit. After "5", the key "0" would give 50, which the
  // condition refuses without a hint, while "a" and "x" are refused by the mode and show it.
  const Case kCases[] = {{"5", false, "5"}, {"a", true, "5"}, {"0", false, "5"}, {"x", true, "5"}};
  // Whether the hint shows: a tip of the test's own stands before each key.
  auto hint_after = [&](const std::function<void()>& input) {
    // Replaces a hint left by the preceding case; without it the hint from "a" could still be
    // showing when "0" is checked.
    QToolTip::showText(window.mapToGlobal(QPoint(0, 0)), "before", &window);
    input();
    // Visibility alone proves nothing, since the "before" tip may still be up; the text tells the
    // two apart.
    return QToolTip::isVisible() && QToolTip::text() == "only digits";
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(hint_after([&] { QTest::keyClicks(edit, c.typed); }), c.hint);
    EXPECT_EQ(edit->text().toStdString(), c.text);
  }
  // Pasted text the edit cannot take is refused the same way.
  QApplication::clipboard()->setText("7b");
  // The paste is refused whole: the 7 in "7b" would fit, but the text stays "5".
  EXPECT_TRUE(hint_after([&] { QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier); }));
  EXPECT_EQ(edit->text(), "5");
}

TEST_F(ZorvatEditTest, VetoSeesTheValueOfTheWouldBeText) {
  TZorvatEdit edit;
  edit.SetEditMode(teCurrency);
  std::vector<double> seen;
  edit.SetOnValueCondition([&](double value, bool& accept) {
    seen.push_back(value);
    // The flag arrives as true, so a condition that leaves it alone accepts the value.
    EXPECT_TRUE(accept);
  });
  edit.setText("12");
  edit.setCursorPosition(1);
  QTest::keyClick(&edit, Qt::Key_Comma);
  QTest::keyClick(&edit, Qt::Key_5);
  EXPECT_EQ(edit.text(), "1,52");
  // One call for each key, with the value after that key: "1,2" gives 1.2 and "1,52" gives 1.52.
  // There is no 12 in the list because setText doesn't ask the condition.
  EXPECT_EQ(seen, (std::vector<double>{1.2, 1.52}));
}

TEST_F(ZorvatEditTest, JudgeThatThrowsRefuses) {
  TZorvatEdit edit;
  edit.SetEditMode(teNumber);
  // Throws without touching the flag, which still says accept; the exception itself has to count
  // as a refusal and must not escape from the key handling.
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
  // Going back to text mode has to undo the right alignment the numeric modes left behind.
  edit.SetEditMode(teText);
  EXPECT_TRUE(edit.alignment() & Qt::AlignLeft);
}

TEST_F(ZorvatEditTest, ExitFormatsTheText) {
  struct Case {
    TEditMode mode;
    const char* text;
    const char* expected;
  };
  // Text that is no number counts as zero. Halves round away from zero, so "-2,5" gives "-3", and
  // "1,005" gives "1,01" although the nearest double lies just below 1.005. Float mode keeps 15
  // significant digits and drops trailing zeros; very large and very small values turn to an
  // exponent, so "0,0001" stays as it is but "0,000001" becomes "1E-6".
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
    // Called directly, so no window or focus is needed here; the focus tests below cover the way
    // to it through the user's actions.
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
  // Emptied only once the edit has the focus, so the "0" expected below has to come from leaving
  // it.
  edit->clear();
  next->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(edit->text(), "0");
}

TEST_F(ZorvatEditTest, TabOnEnterMovesTheFocusOn) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new TZorvatEdit(&window);
  // Created second, which by Qt's default tab order makes it the edit that follows.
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
  // Enter moves the focus by way of the normal exit, so the "3" is formatted as well.
  EXPECT_EQ(edit->text(), "3,00");
}

}  // namespace
}  // namespace halvex::applet
