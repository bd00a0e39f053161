/*
 * Checks how a schedule becomes a number of seconds until the next run, and how its settings are
 * read from the registry. The calculations are tested from tables with a fixed current time, so no
 * result depends on the clock. The loading tests point HALVEX_REGISTRY at a store in a temporary
 * folder, write a valid key, spoil one value and then compare both the result and the status text
 * of LoadSchedule. Many cases pin down what happens on malformed input, since lists and registry
 * values can hold anything.
 */
#include "common/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using platform::RegAccess;
using platform::Registry;

// The date is the same in all cases, so a next run on the following day shows as a wait across
// midnight: from 19:00 to 08:00 is 5 + 8 hours, 46800 seconds.
DateTime At(int hour, int minute, int second = 0, int millisecond = 0) {
  return DateTime::FromFields({2012, 6, 14, hour, minute, second, millisecond});
}

// Sets just the type and the list; the other fields keep the values a new TSchedule has.
TSchedule Planned(const std::string& times) {
  TSchedule s;
  s.FTimeTableType = ttPlanned;
  s.FTimeList = times;
  return s;
}

TEST(NextRunSecondsTest, PlannedSchedules) {
  struct Case {
    const char* times;
    DateTime now;
    int32_t seconds;
  };
  // The wait is cut to whole seconds, not rounded. From 18:00:00.001 to 08:00 tomorrow is
  // 50399.999 s, giving 50399; from 09:59:59.400 to 12:00 is 7200.6 s, giving 7200. Items that are
  // no time are skipped and do not spoil the rest of the list, and a list without one valid time
  // gives 0.
  const Case cases[] = {
      {"08:00;12:00;18:00;", At(10, 0), 7200},
      {"08:00;12:00;18:00;", At(19, 0), 46800},  // 08:00 on the next day
      {"08:00;12:00;18:00;", At(7, 0), 3600},
      {"08:00;12:00;18:00;", At(18, 0, 0, 1), 50399},
      {"08:00;12:00;18:00;", At(9, 59, 59, 400), 7200},  // the fraction is dropped
      {"08:00;12:00;18:00", At(12, 30), 19800},          // no final ";"
      {"junk;12:00;", At(13, 0), 82800},                 // first valid item is 12:00
      {"25:00;12:00;", At(11, 0), 3600},
      {" 08:00 ; 12:00 ;", At(10, 0), 7200},  // blanks split items too
      {"\"12:00\";", At(11, 0), 3600},
      {"8;", At(7, 0), 3600},                  // "8:00"
      {"08:00:30;12:00;", At(11, 0), 3600},    // "08:00:30:00" is no time
      {"00:00;", At(23, 59, 59, 999), 86400},  // 1 ms away: counts as served
      {"", At(10, 0), 0},
      {";", At(10, 0), 0},
      {";;junk; ;", At(10, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.times) + " at " + c.now.FormatHhMmSsZzz());
    // The filler text proves that the call sets the status itself, also when it finds no time and
    // returns 0.
    std::string status = "x";
    EXPECT_EQ(NextRunSeconds(Planned(c.times), status, c.now), c.seconds);
    EXPECT_EQ(status, "Not started");
  }
}

// Within the last second before a listed time the run counts as served (a timer armed with
// whole seconds fired early and the run already ended), so the next listed time is taken
// instead of 0, which would leave the export without any further run.
TEST(NextRunSecondsTest, RunLessThanASecondAwayIsNeverZero) {
  struct Case {
    const char* times;
    DateTime now;
    int32_t seconds;
  };
  // A wait below one second would be cut to 0, so that time is passed over. At 11:59:59.400 the
  // 12:00 run is 0.6 s away, and the result is the 21600.6 s to 18:00, cut to 21600. With a single
  // listed time the next one is the same time a day later, 86400.
  const Case cases[] = {
      {"08:00;12:00;18:00;", At(11, 59, 59, 400), 21600},  // 18:00, 0.6 s dropped
      {"08:00;12:00;18:00;", At(12, 0), 21600},            // exactly at a listed time
      {"08:00;12:00;18:00;", At(17, 59, 59, 1), 50400},    // 08:00 tomorrow, 0.999 s dropped
      {"12:00;", At(11, 59, 59, 400), 86400},              // the same time tomorrow
      {"12:00;", At(12, 0), 86400},
      {"12:00;", At(11, 59, 59), 1},  // a full second away is still that run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.times) + " at " + c.now.FormatHhMmSsZzz());
    std::string status;
    EXPECT_EQ(NextRunSeconds(Planned(c.times), status, c.now), c.seconds);
  }
}

TEST(NextRunSecondsTest, RepeatingAndOtherTypes) {
  TSchedule s;
  s.FTimeTableType = ttRepeat;
  s.FRepeatEveryTime = 2;
  s.FRepeatEveryTimeHMS = hmsHours;
  s.FTimeList = "08:00;";  // not used by a repeating schedule
  std::string status;
  // 2 hours times 3600 is 7200. Had the list been used, the wait from 10:00 to 08:00 tomorrow
  // would be 79200.
  EXPECT_EQ(NextRunSeconds(s, status, At(10, 0)), 7200);
  EXPECT_EQ(status, "Not started");
  // 2 is neither of the two types LoadSchedule accepts. The cast puts it into the field directly,
  // and the answer is 0, no further run.
  s.FTimeTableType = static_cast<TTimeTableType>(2);
  EXPECT_EQ(NextRunSeconds(s, status, At(10, 0)), 0);
}

TEST(IntervalToSecondsTest, Units) {
  struct Case {
    uint32_t n;
    int unit;
    int32_t seconds;
  };
  // An unknown unit gives 0, the same as an interval of 0. In the last case the product 4320000000
  // exceeds 32 bits and leaves 25032704; the unsigned factors keep that wrap well defined, which
  // signed ones would not.
  const Case cases[] = {
      {90, hmsSeconds, 90},
      {90, hmsMinutes, 5400},
      {2, hmsHours, 7200},
      {24, hmsHours, 86400},
      {5, 3, 0},
      {0, hmsHours, 0},
      {1200000, hmsHours, static_cast<int32_t>(1200000u * 3600u)},  // wraps at 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntervalToSeconds(c.n, static_cast<TRepeatEveryTimeHMS>(c.unit)), c.seconds)
        << c.n << " unit " << c.unit;
  }
}

// The argument goes in unchanged, its single backslash included, while "%%" in the format becomes
// one percent sign.
TEST(FormatMsgTest, ReplacesTheOneArgument) {
  EXPECT_EQ(FormatMsg("Key '%s' missing", "A\\B"), "Key 'A\\B' missing");
  EXPECT_EQ(FormatMsg("100%% of '%s'", "x"), "100% of 'x'");
  EXPECT_EQ(FormatMsg("no argument", "x"), "no argument");
  EXPECT_EQ(FormatMsg("'%s' and %s", "%s"), "'%s' and %s");  // the argument is not rescanned
}

TEST(DefaultScheduleTest, RepeatsDailyWithAutoStart) {
  // The fields are filled with other values first, to tell those DefaultSchedule overwrites from
  // those it leaves alone.
  TSchedule s;
  s.FDayType = 7;
  s.FTimeList = "08:00;";
  s.FStartTime = DateTime(41000.5);
  DefaultSchedule(s);
  EXPECT_TRUE(s.FIsAutoStart);
  EXPECT_EQ(s.FTimeTableType, ttRepeat);
  EXPECT_EQ(s.FRepeatEveryTime, 86400u);
  EXPECT_EQ(s.FRepeatEveryTimeHMS, hmsSeconds);
  EXPECT_EQ(s.FTimeList, "");
  EXPECT_EQ(s.FDayType, 7);  // left to the caller
  EXPECT_EQ(s.FStartTime, DateTime(41000.5));
}

// GoogleTest makes a new fixture object for each test, so each starts with its own folder and no
// schedule key. The variable must be set before a Registry is opened without a path, as WriteKey
// does.
class LoadScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1); }
  void TearDown() override { unsetenv("HALVEX_REGISTRY"); }

  // Writes the schedule key; `edit` changes the valid set of values first.
  void WriteKey(const std::function<void(Registry&)>& edit) {
    Registry registry(RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey(MervoScheduleKey, true));
    registry.WriteInteger(kIsAutoStart, 1);
    registry.WriteInteger(kScheduleType, 0);
    registry.WriteString(kTimeList, "08:00;12:30;");
    registry.WriteInteger(kRepeatEveryTimeHMS, 2);
    // Runs last, so that an edit can replace or delete a value that is already there. The registry
    // object ends with this method, before the test calls the loader.
    edit(registry);
  }

  testing::TempDir dir_;
};

TEST_F(LoadScheduleTest, ReadsTheFourValues) {
  WriteKey([](Registry&) {});
  TSchedule s;
  std::string status;
  EXPECT_TRUE(LoadSchedule(s, MervoScheduleKey, status));
  EXPECT_EQ(status, "Loaded.");
  EXPECT_TRUE(s.FIsAutoStart);
  EXPECT_EQ(s.FTimeTableType, ttPlanned);
  EXPECT_EQ(s.FTimeList, "08:00;12:30;");
  EXPECT_EQ(s.FRepeatEveryTimeHMS, hmsHours);
  EXPECT_EQ(s.FRepeatEveryTime, 0u);  // filled by the callers from `Interval`
}

TEST_F(LoadScheduleTest, MissingOrWrongValues) {
  struct Case {
    const char* name;
    std::function<void(Registry&)> edit;
    bool loaded;
    std::string status;
  };
  // A wrong type is not handled alike for all values: text in IsAutoStart loads as off and text in
  // RepeatEveryTimeHMS still loads, but text in ScheduleType is refused even when it reads "0".
  const Case cases[] = {
      {"auto start 5 is on", [](Registry& r) { r.WriteInteger(kIsAutoStart, 5); }, true, "Loaded."},
      {"auto start as text is off", [](Registry& r) { r.WriteString(kIsAutoStart, "1"); }, true,
       "Loaded."},
      {"no IsAutoStart", [](Registry& r) { r.DeleteValue(kIsAutoStart); }, false,
       "Ошибка: Отсуствует параметр 'IsAutoStart' в системном реестре!"},
      {"no ScheduleType", [](Registry& r) { r.DeleteValue(kScheduleType); }, false,
       "Ошибка: Отсуствует параметр 'ScheduleType' в системном реестре!"},
      {"no TimeList", [](Registry& r) { r.DeleteValue(kTimeList); }, false,
       "Ошибка: Отсуствует параметр 'TimeList' в системном реестре!"},
      {"no RepeatEveryTimeHMS", [](Registry& r) { r.DeleteValue(kRepeatEveryTimeHMS); }, false,
       "Ошибка: Отсуствует параметр 'RepeatEveryTimeHMS' в системном реестре!"},
      {"ScheduleType 2", [](Registry& r) { r.WriteInteger(kScheduleType, 2); }, false,
       "Неправильное значение параметра 'ScheduleType'"},
      {"ScheduleType as text", [](Registry& r) { r.WriteString(kScheduleType, "0"); }, false,
       "Неправильное значение параметра 'ScheduleType'"},
      {"RepeatEveryTimeHMS 3", [](Registry& r) { r.WriteInteger(kRepeatEveryTimeHMS, 3); }, false,
       "Неправильное значение параметра 'RepeatEveryTimeHMS'"},
      {"RepeatEveryTimeHMS -1", [](Registry& r) { r.WriteInteger(kRepeatEveryTimeHMS, -1); }, false,
       "Неправильное значение параметра 'RepeatEveryTimeHMS'"},
      {"RepeatEveryTimeHMS as text reads as 0",
       [](Registry& r) { r.WriteString(kRepeatEveryTimeHMS, "2"); }, true, "Loaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store. Writing all four values again first brings back what the case
    // before deleted or changed.
    WriteKey(c.edit);
    TSchedule s;
    std::string status;
    EXPECT_EQ(LoadSchedule(s, MervoScheduleKey, status), c.loaded);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(LoadScheduleTest, FieldsReadBeforeAFailureStay) {
  // The unit 7 is out of range, while the other three values are good and already stored in the
  // schedule when the load fails. A caller must not take a false result to mean that its schedule
  // is unchanged.
  WriteKey([](Registry& r) {
    r.WriteInteger(kScheduleType, 1);
    r.WriteString(kTimeList, "09:00;");
    r.WriteInteger(kRepeatEveryTimeHMS, 7);
  });
  TSchedule s;
  std::string status;
  EXPECT_FALSE(LoadSchedule(s, MervoScheduleKey, status));
  EXPECT_TRUE(s.FIsAutoStart);
  EXPECT_EQ(s.FTimeTableType, ttRepeat);
  EXPECT_EQ(s.FTimeList, "09:00;");
  EXPECT_EQ(s.FRepeatEveryTimeHMS, hmsSeconds);  // untouched
}

TEST_F(LoadScheduleTest, MissingKeyAndKeyWithoutAccess) {
  TSchedule s;
  std::string status;
  EXPECT_FALSE(LoadSchedule(s, MervoScheduleKey, status));
  EXPECT_EQ(status,
            "Ошибка: Отсуствует ключ 'SOFTWARE\\Halvex\\DBServer\\Mervo_Schedule' в "
            "системном реестре!");
  {
    Registry registry(RegAccess::kFull);
    EXPECT_FALSE(registry.KeyExists(MervoScheduleKey));  // the loader did not create it
  }

  // The protection is set after the key and its values exist, so the second message stems from
  // missing access and not from a missing key.
  WriteKey([](Registry& r) { r.SetProtected(MervoScheduleKey, true); });
  EXPECT_FALSE(LoadSchedule(s, MervoScheduleKey, status));
  EXPECT_EQ(status,
            "Нет достуспа к системному реестру, ключ 'SOFTWARE\\Halvex\\DBServer\\Mervo_Schedule'");
}

}  // namespace
}  // namespace halvex
