/*
 * Tests the timetable frame from stored schedule to controls and back. A test usually writes raw
 * values with Store, builds a frame with Load, works its controls or actions, and then looks at
 * the rows, the enabled states or what StoreToValues wrote. The registry is a file in the
 * fixture's temporary directory, so tests do not see each other's schedules. The repeat count
 * travels apart from the other values, through the frame's Interval. Tests that open a dialog
 * queue their answer with OnNextModal first, because the action that opens it blocks until it
 * closes.
 */
#include "settings_applet/schedule/time_table.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <cstdlib>

#include "common/schedule.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

// Raw registry values, so a test can store what the frame itself would refuse, such as type 2.
// Type 0 is planned and 1 is repeat; unit 0, 1 and 2 are seconds, minutes and hours. The tests
// fill it by position: {0, 0, 1, "10:00;"} means no auto start, planned, minutes, one time.
struct StoredSchedule {
  int auto_start = 1;
  int type = 0;
  int unit = 0;
  std::string list;
};

class TimeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQtApplication();
    // The last argument replaces a path left by an earlier test in the same process. This must
    // come before the first Registry object of the test is made.
    setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
  }

  void Store(const StoredSchedule& s) {
    platform::Registry registry(platform::RegAccess::kFull);
    // A failed assertion here leaves only this helper; the calling test goes on with its failure
    // recorded.
    ASSERT_TRUE(registry.OpenKey(MervoScheduleKey, true));
    registry.WriteInteger(kIsAutoStart, s.auto_start);
    registry.WriteInteger(kScheduleType, s.type);
    registry.WriteInteger(kRepeatEveryTimeHMS, s.unit);
    registry.WriteString(kTimeList, s.list);
  }

  // A frame loaded from the schedule key, on the visible schedule page.
  std::unique_ptr<TfrmTimetable> Load(int32_t interval) {
    auto frame = std::make_unique<TfrmTimetable>();
    // The count is not among the values Store writes; the frame takes it from Interval, which is
    // set before the key is loaded.
    frame->Interval = interval;
    frame->SetScheduleKey(MervoScheduleKey, "");
    // The add and delete actions stay disabled while the page is hidden.
    frame->SetScheduleVisible(true);
    return frame;
  }

  static std::vector<std::string> Times(const TfrmTimetable& frame) {
    std::vector<std::string> times;
    for (const auto& row : frame.Rows()) times.push_back(row.time);
    return times;
  }
  static std::vector<int> Ids(const TfrmTimetable& frame) {
    std::vector<int> ids;
    for (const auto& row : frame.Rows()) ids.push_back(row.id);
    return ids;
  }

  halvex::testing::TempDir dir_;
};

TEST_F(TimeTableTest, LoadsAPlannedSchedule) {
  Store({0, 0, 1, "12:00;9:30;12:00;"});
  auto frame = Load(15);
  EXPECT_TRUE(frame->rbPlanned->isChecked());
  EXPECT_FALSE(frame->rbRepeat->isChecked());
  EXPECT_FALSE(frame->chkAutoStart->isChecked());
  EXPECT_EQ(frame->cbRepeatTime->currentIndex(), 1);
  EXPECT_EQ(frame->seEveryNTime->value(), 15);
  // "9:30" is padded to "09:30", the second "12:00" is dropped and the rest is sorted by time.
  // Since 12:00 was stored first it has id 1, and 09:30 has id 2.
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"09:30", "12:00"}));
  // The ids follow the stored order.
  EXPECT_EQ(Ids(*frame), (std::vector<int>{2, 1}));
  EXPECT_EQ(frame->dbgTime->rowCount(), 2);
  EXPECT_EQ(frame->dbgTime->item(0, 1)->text(), "09:30");
  EXPECT_EQ(frame->CurrentRow(), 0);
  // Planned: the list is in use, the repeat count is not.
  EXPECT_TRUE(frame->pnlTime->isEnabled());
  EXPECT_FALSE(frame->seEveryNTime->isEnabled());
  EXPECT_FALSE(frame->cbRepeatTime->isEnabled());
}

TEST_F(TimeTableTest, ItemsThatAreNoTimeAreDropped) {
  // 25:00 and 07:61 are out of range, and abc and the empty item are no times. 9:30 and 09:30 are
  // one time once padded, while a bare 12 is accepted and kept as written.
  Store({1, 0, 0, "25:00;abc;07:61;;23:59;9:30;09:30;12;"});
  auto frame = Load(1);
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"09:30", "12", "23:59"}));
}

TEST_F(TimeTableTest, MissingOrBrokenKeyShowsTheDefaultSchedule) {
  // The round without a key has to run first, because the broken schedule stays in the registry
  // once stored. In the second round the wrong type discards the whole schedule: auto start off,
  // minutes and 10:00 are ignored too.
  for (bool broken : {false, true}) {
    if (broken) Store({0, 2, 1, "10:00;"});  // ScheduleType 2 is no type
    auto frame = Load(600);
    EXPECT_TRUE(frame->rbRepeat->isChecked()) << broken;
    EXPECT_TRUE(frame->chkAutoStart->isChecked()) << broken;
    EXPECT_EQ(frame->cbRepeatTime->currentIndex(), 0) << broken;
    EXPECT_EQ(frame->seEveryNTime->value(), 600) << broken;
    EXPECT_TRUE(frame->Rows().empty()) << broken;
    EXPECT_FALSE(frame->pnlTime->isEnabled()) << broken;
    EXPECT_TRUE(frame->seEveryNTime->isEnabled()) << broken;
  }
}

TEST_F(TimeTableTest, RepeatCountIsKeptWithinTheUnit) {
  Store({1, 1, 2, ""});
  // The limit is one day in the chosen unit: 86400 seconds, 1440 minutes or 24 hours. The unit
  // here is hours, so 100 is cut to 24.
  auto frame = Load(100);
  EXPECT_EQ(frame->seEveryNTime->value(), 24);
  // A wider limit does not bring the 100 back; the cut value stays. Going the other way, 5000
  // seconds becomes 1440 minutes and then 24 hours.
  frame->cbRepeatTime->setCurrentIndex(0);
  EXPECT_EQ(frame->seEveryNTime->maximum(), 86400);
  EXPECT_EQ(frame->seEveryNTime->value(), 24);
  frame->seEveryNTime->setValue(5000);
  frame->cbRepeatTime->setCurrentIndex(1);
  EXPECT_EQ(frame->seEveryNTime->value(), 1440);
  frame->cbRepeatTime->setCurrentIndex(2);
  EXPECT_EQ(frame->seEveryNTime->value(), 24);

  // Zero lies below the minimum and is raised to 1.
  auto zero = Load(0);
  EXPECT_EQ(zero->seEveryNTime->value(), 1);
}

TEST_F(TimeTableTest, EmptyCountBecomesTheMinimumOnExit) {
  Store({1, 1, 0, ""});
  auto frame = Load(300);
  frame->seEveryNTime->findChild<QLineEdit*>()->clear();
  // The exit handler is called directly, so the test needs no window and no change of focus.
  frame->seEveryNTimeExit();
  EXPECT_EQ(frame->seEveryNTime->value(), 1);
  EXPECT_EQ(frame->seEveryNTime->text(), "1");
}

TEST_F(TimeTableTest, SwitchingKindsKeepsTheList) {
  Store({1, 1, 0, "08:00;18:00;"});
  auto frame = Load(60);
  EXPECT_TRUE(frame->rbRepeat->isChecked());
  EXPECT_FALSE(frame->pnlTime->isEnabled());
  EXPECT_FALSE(frame->actAdd->isEnabled());
  EXPECT_FALSE(frame->actDel->isEnabled());

  // Changing the kind only swaps which controls are enabled. The list loaded under the repeat kind
  // is still there and becomes editable.
  frame->rbPlanned->setChecked(true);
  EXPECT_TRUE(frame->pnlTime->isEnabled());
  EXPECT_FALSE(frame->seEveryNTime->isEnabled());
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"08:00", "18:00"}));
  EXPECT_TRUE(frame->actAdd->isEnabled());
  EXPECT_TRUE(frame->actDel->isEnabled());

  frame->rbRepeat->setChecked(true);
  EXPECT_TRUE(frame->seEveryNTime->isEnabled());
  EXPECT_FALSE(frame->pnlTime->isEnabled());
}

TEST_F(TimeTableTest, ActionsFollowTheListAndThePage) {
  Store({1, 0, 0, ""});
  auto frame = Load(1);
  EXPECT_TRUE(frame->actAdd->isEnabled());
  EXPECT_FALSE(frame->actDel->isEnabled());  // nothing to delete
  frame->InsertTime("10:00");
  EXPECT_TRUE(frame->actDel->isEnabled());
  frame->SetScheduleVisible(false);
  EXPECT_FALSE(frame->actAdd->isEnabled());
  EXPECT_FALSE(frame->actDel->isEnabled());
  frame->SetScheduleVisible(true);

  // The loop offers each minute of the day. 10:00 is already listed and is not added twice, so the
  // total is 1440 and not 1441; with no free minute left, adding is disabled.
  for (int minute = 0; minute < 1440; ++minute) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", minute / 60, minute % 60);
    frame->InsertTime(time);
  }
  EXPECT_EQ(frame->Rows().size(), 1440u);
  EXPECT_FALSE(frame->actAdd->isEnabled());
  EXPECT_TRUE(frame->actDel->isEnabled());
}

TEST_F(TimeTableTest, InsertTimeKeepsTheListOrderedAndNumbered) {
  Store({1, 0, 0, "12:00;9:30;"});
  auto frame = Load(1);
  frame->InsertTime("10:15");
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"09:30", "10:15", "12:00"}));
  // Inserting renumbers the rows in time order; loading alone would have given 12:00 the id 1 and
  // 09:30 the id 2. The new time also becomes the current row.
  EXPECT_EQ(Ids(*frame), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(frame->CurrentRow(), 1);
  frame->SetCurrentRow(2);
  // A time already listed changes neither the list nor the selection, which stays on row 2 and
  // does not jump to 10:15.
  frame->InsertTime("10:15");  // already listed
  EXPECT_EQ(frame->Rows().size(), 3u);
  EXPECT_EQ(frame->CurrentRow(), 2);
}

TEST_F(TimeTableTest, AddAsksForATime) {
  Store({1, 0, 0, "12:00;"});
  auto frame = Load(1);
  // The answer has to be queued before trigger(), which returns only when the dialog is closed.
  testing::OnNextModal([](QWidget* dialog) {
    auto* picker = dialog->findChild<QTimeEdit*>("dtpTime");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->displayFormat(), "HH:mm");
    picker->setTime(QTime(7, 5));
    dialog->findChild<QPushButton*>("btnApply")->click();
  });
  frame->actAdd->trigger();
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"07:05", "12:00"}));

  testing::OnNextModal([](QWidget* dialog) {
    dialog->findChild<QTimeEdit*>("dtpTime")->setTime(QTime(8, 0));
    dialog->findChild<QPushButton*>("btnCancel")->click();
  });
  frame->actAdd->trigger();
  EXPECT_EQ(frame->Rows().size(), 2u);
}

TEST_F(TimeTableTest, DeleteAsksFirst) {
  Store({1, 0, 0, "08:00;12:00;18:00;"});
  auto frame = Load(1);
  frame->SetCurrentRow(1);
  testing::OnNextModal(
      [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click(); });
  frame->actDel->trigger();
  EXPECT_EQ(frame->Rows().size(), 3u);

  testing::OnNextModal([](QWidget* box) {
    EXPECT_EQ(static_cast<QMessageBox*>(box)->text().toStdString(), "Удалить?");
    // The title is whole in a title bar: in a bold face, beside an icon and three buttons of
    // about a line and a half each.
    EXPECT_EQ(box->windowTitle().toStdString(), "Удаление времени выполнения");
    QFont bold = box->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The icon and three buttons at one and a half lines each make 4 * 1.5 = 6 line heights beside
    // the title.
    EXPECT_GE(box->width(), metrics.horizontalAdvance(box->windowTitle()) + 6 * metrics.height());
    static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
  });
  frame->actDel->trigger();
  // The row deleted is the current one, 12:00. The ids close up, and the selection keeps its index
  // 1, which is now 18:00.
  EXPECT_EQ(Times(*frame), (std::vector<std::string>{"08:00", "18:00"}));
  EXPECT_EQ(Ids(*frame), (std::vector<int>{1, 2}));
  EXPECT_EQ(frame->CurrentRow(), 1);
}

TEST_F(TimeTableTest, StoreWritesWhatTheScheduleReaderReadsBack) {
  struct Case {
    bool planned, auto_start;
    int unit, count;
    std::vector<std::string> times;
    std::string list;
  };
  // Times go in unordered and come out sorted, each followed by a semicolon. The second case is a
  // repeat schedule that still carries a list, and the third has the largest count for seconds
  // with no list.
  const Case cases[] = {
      {true, false, 1, 30, {"18:00", "08:30"}, "08:30;18:00;"},
      {false, true, 2, 3, {"06:00"}, "06:00;"},
      {false, false, 0, 86400, {}, ""},
  };
  for (const Case& c : cases) {
    Store({1, 1, 0, ""});
    auto frame = Load(10);
    // The times are entered under the planned kind, and the kind being tested is chosen
    // afterwards, so repeat schedules get a list as well.
    frame->rbPlanned->setChecked(true);
    for (const auto& time : c.times) frame->InsertTime(time);
    (c.planned ? frame->rbPlanned : frame->rbRepeat)->setChecked(true);
    frame->chkAutoStart->setChecked(c.auto_start);
    // The unit goes before the count, since changing the unit can cut down a count that is already
    // set.
    frame->cbRepeatTime->setCurrentIndex(c.unit);
    frame->seEveryNTime->setValue(c.count);
    ASSERT_TRUE(frame->StoreToValues());
    EXPECT_EQ(frame->Interval, c.count);

    // LoadSchedule reads the key without the frame, so a mistake shared by the frame's own loading
    // and storing would still show.
    TSchedule loaded;
    std::string status;
    ASSERT_TRUE(LoadSchedule(loaded, MervoScheduleKey, status)) << status;
    EXPECT_EQ(loaded.FIsAutoStart, c.auto_start);
    EXPECT_EQ(loaded.FTimeTableType, c.planned ? ttPlanned : ttRepeat);
    EXPECT_EQ(loaded.FRepeatEveryTimeHMS, c.unit);
    EXPECT_EQ(loaded.FTimeList, c.list);

    // And the frame shows the same again.
    auto again = Load(frame->Interval);
    EXPECT_EQ(again->rbPlanned->isChecked(), c.planned);
    EXPECT_EQ(again->chkAutoStart->isChecked(), c.auto_start);
    EXPECT_EQ(again->cbRepeatTime->currentIndex(), c.unit);
    EXPECT_EQ(again->seEveryNTime->value(), c.count);
    EXPECT_EQ(again->TimeListText(), c.list);
  }
}

TEST_F(TimeTableTest, StoreIntoANewKeyCreatesIt) {
  // Nothing was stored, so the frame shows the default schedule, and that is what ends up in the
  // new key.
  auto frame = Load(42);
  ASSERT_TRUE(frame->StoreToValues());
  TSchedule loaded;
  std::string status;
  ASSERT_TRUE(LoadSchedule(loaded, MervoScheduleKey, status)) << status;
  EXPECT_EQ(loaded.FTimeTableType, ttRepeat);
  EXPECT_TRUE(loaded.FIsAutoStart);
  EXPECT_EQ(frame->Interval, 42);
}

TEST_F(TimeTableTest, StoreWithoutRightsWritesNothing) {
  Store({0, 0, 1, "10:00;"});
  auto frame = Load(5);
  frame->rbRepeat->setChecked(true);
  frame->seEveryNTime->setValue(9);
  {
    // The inner block ends this Registry object before the frame tries to store.
    platform::Registry registry(platform::RegAccess::kFull);
    registry.SetProtected(MervoScheduleKey, true);
  }
  std::string box_text;
  testing::OnNextModal([&](QWidget* box) {
    box_text = static_cast<QMessageBox*>(box)->text().toStdString();
    static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
  });
  EXPECT_FALSE(frame->StoreToValues());
  EXPECT_EQ(box_text, "Нет прав записи в системный реестр!");
  // The control shows 9, but Interval takes the new count only when the store succeeds.
  EXPECT_EQ(frame->Interval, 5);
  platform::Registry reader(platform::RegAccess::kRead);
  ASSERT_TRUE(reader.OpenKeyReadOnly(MervoScheduleKey));
  // Type 0 is still planned although the frame was switched to repeat, so the refused store left
  // the old values in place.
  EXPECT_EQ(reader.ReadInteger(kScheduleType), 0);
  EXPECT_EQ(reader.ReadString(kTimeList), "10:00;");
}

// A store that SQLite finds damaged is not a matter of rights: the box says it is damaged and
// where it is.
TEST_F(TimeTableTest, StoreIntoADamagedRegistrySaysItIsDamaged) {
  Store({0, 0, 1, "10:00;"});
  auto frame = Load(5);
  frame->seEveryNTime->setValue(9);
  const std::string store = dir_.File("registry.db");
  // The file is overwritten after the frame has loaded, so only the store meets the damage. A run
  // of x characters lacks the header that SQLite expects at the start of a database.
  halvex::testing::WriteFileBytes(store, std::string(8192, 'x'));
  std::string box_text;
  testing::OnNextModal([&](QWidget* box) {
    box_text = static_cast<QMessageBox*>(box)->text().toStdString();
    static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
  });
  EXPECT_FALSE(frame->StoreToValues());
  // Searching from position 0 for a result of 0 tests only the beginning of the text; the detail
  // inside the bracket is left open.
  EXPECT_EQ(box_text.rfind("The registry store " + store + " is damaged (", 0), 0u) << box_text;
  EXPECT_EQ(frame->Interval, 5);
}

TEST_F(TimeTableTest, TextsComeFromTheScheduleSection) {
  Store({1, 1, 2, ""});
  auto frame = Load(1);
  EXPECT_EQ(frame->cbRepeatTime->itemText(2).toStdString(), "ч.");
  const std::string file = dir_.File("Halvex_Mervo_Config_en.ini");
  halvex::testing::WriteFileBytes(file,
                                  "[TITLE]\r\nrstrLangId=9\r\n[SCHEDULE]\r\n"
                                  "vrstrHour=\"hours\"\r\nvrstrPlanned=\"  Planned  \"\r\n"
                                  "vrstrNumber=No.\r\n");
  // Quotes around a value are removed but the blanks inside them are kept, and an unquoted value
  // works too. Texts the file does not give, such as the one for seconds, keep their built-in
  // Russian wording.
  frame->GetLangStrs(file);
  EXPECT_EQ(frame->cbRepeatTime->itemText(2), "hours");
  EXPECT_EQ(frame->cbRepeatTime->itemText(0).toStdString(), "сек.");
  // Relabelling the units must not move the selection, or the schedule would change with the
  // language.
  EXPECT_EQ(frame->cbRepeatTime->currentIndex(), 2);
  EXPECT_EQ(frame->rbPlanned->text(), "  Planned  ");
  EXPECT_EQ(frame->actSetPlannedActive->toolTip(), "  Planned  ");
  EXPECT_EQ(frame->dbgTime->horizontalHeaderItem(0)->text(), "No.");

  // A missing file brings back the built-in texts and does not leave the English ones standing.
  frame->GetLangStrs(dir_.File("missing.ini"));
  EXPECT_EQ(frame->cbRepeatTime->itemText(2).toStdString(), "ч.");
  EXPECT_EQ(frame->rbPlanned->text().toStdString(), "По расписанию");
}

}  // namespace
}  // namespace halvex::applet
