// The export schedule: the record, its registry form under MervoScheduleKey, the default, the
// loader and the rule that gives the seconds until the next run.
//
// A schedule is planned (runs at the listed times of day, `FTimeList` "hh:mm;hh:mm;") or
// repeating (runs every `FRepeatEveryTime` units). The routines keep no state and may run on
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/registry/registry.h"

namespace halvex {

// Plain enumerations: the stored numbers may hold values outside the list, which the routines
// below treat as their rules say.
enum TTimeTableType : uint8_t { ttPlanned = 0, ttRepeat = 1 };
enum TRepeatEveryTimeHMS : uint8_t { hmsSeconds = 0, hmsMinutes = 1, hmsHours = 2 };

struct TSchedule {
  DateTime FStartTime;        // set by the export service at its start; nothing reads it
  int32_t FDayType = 0;       // set to 0 by the export service; nothing reads it
  bool FIsAutoStart = false;  // run once shortly after the export service starts
  TTimeTableType FTimeTableType = ttPlanned;
  std::string FTimeList;          // "hh:mm" each followed by ";"
  uint32_t FRepeatEveryTime = 0;  // filled from the setting `Interval`, not from the schedule key
  TRepeatEveryTimeHMS FRepeatEveryTimeHMS = hmsSeconds;
};

// Auto start on, repeating every 86400 seconds, no listed times. Leaves FStartTime and FDayType.
void DefaultSchedule(TSchedule& schedule);

// Reads IsAutoStart, ScheduleType, TimeList and RepeatEveryTimeHMS of `key` (opened with full
// access, creating it when missing but existing, or read-only where the store may only be read,
// as OpenSettingsKey opens it; with `access` kRead, read-only, for a reader that only shows the
// schedule) from the default registry store. True only when all four were
// read and valid; `status` then is "Loaded.", else a text naming the key or the value at fault.
// Fields read before a failure stay in `schedule`. Never throws.
bool LoadSchedule(TSchedule& schedule, const std::string& key, std::string& status,
                  platform::RegAccess access = platform::RegAccess::kFull);

// N seconds, minutes (N * 60) or hours (N * 3600); 0 for another unit. The product wraps at 32
// bits as a 32-bit integer would.
int32_t IntervalToSeconds(uint32_t n, TRepeatEveryTimeHMS unit);

// The whole number of seconds from `now` until the next run; 0 when the schedule gives no run
// (no listed time, or a type that is neither planned nor repeating). `status` is always
// "Not started".
//
// Planned: the earliest listed time not earlier than the time of day of `now`, else the first
// listed time on the next day; items that are no time are left out. When that run is less than
// one second away (or is `now` itself), it counts as already served and the listed time after it
// is taken instead (a timer armed with whole seconds fires up to a second early, and a run that
// ends within that second must not run again at the listed time, nor leave the timer unarmed
// with 0). So a planned schedule with a valid time never gives 0. Times are compared to the
// millisecond.
int32_t NextRunSeconds(const TSchedule& schedule, std::string& status, DateTime now);

// The items of a stored time list, split as the platform's delimited text with ";" as
// delimiter: items end at ";" or at a blank, a quoted item may hold either ("" inside gives "),
// a final ";" gives a last empty item, and the text ends at its first NUL. Items are not checked.
std::vector<std::string> SplitTimeList(const std::string& text);

// The time of day (milliseconds since midnight) a listed item stands for: the item followed by
// ":00" read as "h[:m[:s]]" (one to four digits each, hours to 23, minutes and seconds to 59).
// Empty when the item is no time.
std::optional<int64_t> ListedTimeOfDay(const std::string& item);

// `fmt` with its "%s" replaced by `arg` ("%%" gives "%").
std::string FormatMsg(const std::string& fmt, const std::string& arg);

}  // namespace halvex
