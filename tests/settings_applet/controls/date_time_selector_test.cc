/*
 * Checks that the date-time selector holds one moment whose date and time halves can be read and
 * replaced separately, and that its changed signal belongs to user edits and not to setters. The
 * fixture gives each test its own selector preset to 2012-06-14 15:46:48.123, and most
 * expectations are traced from that value. Text() prints down to the millisecond, so parts the
 * display format hides are compared as well.
 */
#include "settings_applet/controls/date_time_selector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

DateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return DateTime::FromFields({y, mo, d, h, mi, s, ms});
}

std::string Text(DateTime value) {
  const DateTimeFields f = value.Fields();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day,
                f.hour, f.minute, f.second, f.millisecond);
  return buffer;
}

class DateTimeSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before the selector is constructed: Qt aborts when a widget is
    // made without one.
    testing::EnsureQtApplication();
    selector_ = std::make_unique<TDateTimeSelector>();
    selector_->SetFormat("dd.MM.yyyy HH:mm:ss");
    selector_->SetDateTime(At(2012, 6, 14, 15, 46, 48, 123));
  }
  std::unique_ptr<TDateTimeSelector> selector_;
};

TEST_F(DateTimeSelectorTest, KeepsDateAndTimeTogether) {
  EXPECT_EQ(Text(selector_->DateTime()), "2012-06-14 15:46:48.123");
  EXPECT_EQ(Text(selector_->Date()), "2012-06-14 00:00:00.000");
  // Time() is a fraction of a day: 15:46:48.123 is 56808.123 seconds, about 0.6575. The tolerance
  // of 1e-9 days is under 0.1 ms, so losing the 123 milliseconds would fail.
  EXPECT_NEAR(selector_->Time().days(), (15 * 3600 + 46 * 60 + 48.123) / 86400.0, 1e-9);
  EXPECT_DOUBLE_EQ(selector_->DateTime().days(),
                   selector_->Date().days() + selector_->Time().days());

  // SetDate drops the 05:06:07 of its argument, and SetTime below drops the 1999-09-09.
  selector_->SetDate(At(2020, 1, 2, 5, 6, 7));
  EXPECT_EQ(Text(selector_->DateTime()), "2020-01-02 15:46:48.123");
  selector_->SetTime(At(1999, 9, 9, 23, 59, 58, 999));
  EXPECT_EQ(Text(selector_->DateTime()), "2020-01-02 23:59:58.999");
  selector_->SetDateTime(At(2024, 2, 29, 0, 0, 1));
  EXPECT_EQ(Text(selector_->DateTime()), "2024-02-29 00:00:01.000");
}

TEST_F(DateTimeSelectorTest, UserChangeKeepsTheTimeAndChangesOnce) {
  QSignalSpy changes(selector_.get(), &TDateTimeSelector::changed);
  selector_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(selector_.get()));
  selector_->setFocus();
  selector_->setCurrentSection(QDateTimeEdit::DaySection);
  // Arrow keys step the current section, so the day goes from 14 to 15 and later the hour from 15
  // to 14, with one signal for each key.
  QTest::keyClick(selector_.get(), Qt::Key_Up);
  EXPECT_EQ(Text(selector_->DateTime()), "2012-06-15 15:46:48.123");
  EXPECT_EQ(changes.count(), 1);
  selector_->setCurrentSection(QDateTimeEdit::HourSection);
  QTest::keyClick(selector_.get(), Qt::Key_Down);
  EXPECT_EQ(Text(selector_->DateTime()), "2012-06-15 14:46:48.123");
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(DateTimeSelectorTest, SettersDoNotReportChanges) {
  QSignalSpy changes(selector_.get(), &TDateTimeSelector::changed);
  selector_->SetDateTime(At(2001, 1, 1, 1, 1, 1));
  selector_->SetDate(At(2002, 2, 2, 0, 0, 0));
  selector_->SetFormat("");
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(DateTimeSelectorTest, EmptyFormatShowsDayMonthYearHoursMinutes) {
  selector_->SetFormat("");
  EXPECT_EQ(selector_->Format(), "");
  EXPECT_EQ(selector_->displayFormat(), "dd.MM.yyyy HH:mm");
  EXPECT_EQ(selector_->text(), "14.06.2012 15:46");
  // The seconds the format does not show are kept.
  EXPECT_EQ(Text(selector_->DateTime()), "2012-06-14 15:46:48.123");
}

TEST_F(DateTimeSelectorTest, CurrentDateTimeOnRequest) {
  selector_->SetUseCurrentDateTime(true);
  EXPECT_TRUE(selector_->UseCurrentDateTime());
  // The difference is in days, so 86400 turns it into seconds. The slack is needed because the two
  // sides do not read the clock at the same instant.
  EXPECT_LT(std::fabs(selector_->DateTime().days() - DateTime::Now().days()) * 86400, 5);
  TDateTimeSelector fresh(nullptr, true);
  EXPECT_LT(std::fabs(fresh.DateTime().days() - DateTime::Now().days()) * 86400, 5);
}

}  // namespace
}  // namespace halvex::applet
