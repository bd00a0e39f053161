/*
 * Checks DateTime against known values in both directions: calendar fields to day counts, text and
 * Unix milliseconds, and back without losing a millisecond.
 */
#include "platform/base/date_time.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(DateTimeTest, CountsDaysFromTheSystemsEpoch) {
  // The fraction of the day count is the time of day: noon on 14.06.2012 gives 41074.5. Before the
  // epoch it still adds forward, so 06:00 on 29.12.1899 is -1 + 0.25 = -0.75.
  struct Case {
    DateTimeFields fields;
    double days;
  } cases[] = {
      {{1899, 12, 30}, 0.0},        {{2006, 1, 1}, 38718.0},          {{1900, 1, 1}, 2.0},
      {{2012, 6, 14, 12}, 41074.5}, {{1899, 12, 29, 6}, -1.0 + 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DateTime::FromFields(c.fields).days(), c.days);
  }
}

TEST(DateTimeTest, FieldsRoundTripToTheMillisecond) {
  DateTimeFields f{2012, 6, 14, 15, 46, 48, 123};
  DateTime t = DateTime::FromFields(f);
  DateTimeFields back = t.Fields();
  EXPECT_EQ(back.year, 2012);
  EXPECT_EQ(back.month, 6);
  EXPECT_EQ(back.day, 14);
  EXPECT_EQ(back.hour, 15);
  EXPECT_EQ(back.minute, 46);
  EXPECT_EQ(back.second, 48);
  EXPECT_EQ(back.millisecond, 123);
  EXPECT_EQ(t.FormatDdMmYyyy('.'), "14.06.2012");
  EXPECT_EQ(t.FormatHhMmSsZzz(), "15:46:48.123");
  // The last millisecond of a day must not round up into the next.
  EXPECT_EQ(DateTime::FromFields({2012, 6, 14, 23, 59, 59, 999}).FormatHhMmSsZzz(), "23:59:59.999");
}

TEST(DateTimeTest, UnixMillisRoundTrip) {
  DateTime t = DateTime::FromFields({2026, 12, 17, 5, 30, 1, 7});
  EXPECT_EQ(DateTime::FromUnixMillis(t.ToUnixMillis()).FormatHhMmSsZzz(), "05:30:01.007");
}

}  // namespace
}  // namespace halvex
