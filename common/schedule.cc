/*
 * Loads the export schedule from the registry and works out how many seconds remain until the next
 * run. For a planned schedule, NextRunSeconds splits the stored list, turns each item into
 * milliseconds since midnight and lets RunAt place the time chosen by PickRun on the current or
 * the next day. A repeating schedule needs only its interval converted to seconds. Loading reports
 * failures through a status text and a false result, not through exceptions.
 */
#include "common/schedule.h"

#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "common/safe_registry.h"
#include "common/settings.h"
#include "common/settings_reader.h"

namespace halvex {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// A character of an unquoted list item: neither a blank nor the delimiter.
bool InItem(char c) { return static_cast<unsigned char>(c) > ' ' && c != ';'; }

// Reads up to four digits; false when there is none.
bool ScanNumber(const std::string& s, size_t& p, int& value) {
  // Stops after four digits without failing: of "12345" it takes 1234 and leaves `p` at the 5,
  // which ParseTimeOfDay then refuses because it is neither the end nor a colon.
  size_t start = p;
  value = 0;
  while (p < s.size() && p - start < 4 && s[p] >= '0' && s[p] <= '9') {
    value = value * 10 + (s[p++] - '0');
  }
  return p > start;
}

// The time of day of "h[:m[:s]]" in milliseconds, as the system's time format reads it.
std::optional<int64_t> ParseTimeOfDay(const std::string& s) {
  size_t p = 0;
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    if (!ScanNumber(s, p, parts[count])) return std::nullopt;
    ++count;
    if (p == s.size()) break;
    // Refusing a colon after the third part also keeps `count` inside `parts`.
    if (s[p] != ':' || count == 3) return std::nullopt;
    ++p;
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  // "9:30:00" gives 9 * 3600 + 30 * 60 = 34200 seconds, so 34,200,000 ms.
  return (parts[0] * 3600 + parts[1] * 60 + parts[2]) * int64_t{1000};
}

// Best as the export service has always picked it: with an ascending list the earliest
// listed time not earlier than `t`, else the first listed time.
int64_t PickRun(const std::vector<std::optional<int64_t>>& times, int64_t first, int64_t t) {
  // Walks the list backwards, lowering `best` to each earlier time that is still not before `t`.
  // With 08:00, 12:00 and 18:00 and `t` at 10:00, it starts at 08:00, jumps to 18:00, drops to
  // 12:00 and skips 08:00. At 19:00 no time qualifies and 08:00 stays, which RunAt moves to the
  // next day.
  int64_t best = first;
  for (auto it = times.rbegin(); it != times.rend(); ++it) {
    if (!*it || **it < t) continue;
    if (t >= best) best = **it;
    if (best >= **it) best = **it;
  }
  return best;
}

// The moment (milliseconds since day 0) of the run picked for `moment`.
int64_t RunAt(const std::vector<std::optional<int64_t>>& times, int64_t first, int64_t moment) {
  // Rounds down for moments before day 0 too, where plain division would round towards zero.
  // Moment -1 gives day -1 and `t` = 86399999, so `t` stays within 0 to 86399999.
  int64_t day = moment >= 0 ? moment / kMsPerDay : -((-moment + kMsPerDay - 1) / kMsPerDay);
  int64_t t = moment - day * kMsPerDay;
  int64_t best = PickRun(times, first, t);
  // A pick earlier than `t` can only be the fallback to the first time, so it belongs to the next
  // day. A pick equal to `t` stays on this day.
  return day * kMsPerDay + (t > best ? kMsPerDay : 0) + best;
}

}  // namespace

// "08:00;12:00;" gives "08:00", "12:00" and an empty item. Each pass of the main loop consumes at
// least one character, an item's or a delimiter, so the loop ends on any text.
std::vector<std::string> SplitTimeList(const std::string& text) {
  std::vector<std::string> items;
  size_t n = text.find('\0');
  if (n == std::string::npos) n = text.size();
  auto blank = [&](size_t p) {
    return p < n && static_cast<unsigned char>(text[p]) >= 1 &&
           static_cast<unsigned char>(text[p]) <= ' ';
  };
  size_t p = 0;
  while (blank(p)) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      while (p < n && InItem(text[p])) {
        item += text[p++];
      }
    }
    items.push_back(std::move(item));
    while (blank(p)) ++p;
    if (p < n && text[p] == ';') {
      // Tested before stepping over the delimiter: a ";" as the last character ends the loop, so
      // its empty item must be added here.
      if (p + 1 >= n) items.emplace_back();
      do {
        ++p;
      } while (blank(p));
    }
  }
  return items;
}

std::optional<int64_t> ListedTimeOfDay(const std::string& item) {
  // With ":00" added, "9:30" becomes "9:30:00" and "9" becomes "9:00". "9:30:15" would have four
  // parts and is refused, and the empty item after a final ";" becomes ":00", which has no hour.
  return ParseTimeOfDay(item + ":00");
}

void DefaultSchedule(TSchedule& schedule) {
  schedule.FIsAutoStart = true;
  schedule.FTimeTableType = ttRepeat;
  schedule.FRepeatEveryTime = 86400;
  schedule.FRepeatEveryTimeHMS = hmsSeconds;
  schedule.FTimeList.clear();
}

bool LoadSchedule(TSchedule& schedule, const std::string& key, std::string& status,
                  platform::RegAccess access) {
  status = "Not loaded.";
  // The Def reads let a damaged store's exception through; the catch below turns it into a status
  // text.
  try {
    TSafeRegistry registry(access);
    if (!registry.KeyExists(key)) {
      status = FormatMsg("Ошибка: Отсуствует ключ '%s' в системном реестре!", key);
      return false;
    }
    if (!OpenSettingsKey(registry, key, true)) {
      status = FormatMsg("Нет достуспа к системному реестру, ключ '%s'", key);
      return false;
    }
    // Needed besides the Def reads, which would hide a missing value behind their default. Returns
    // true, with `status` set, when the value is absent.
    auto missing = [&](const char* name) {
      if (registry.ValueExists(name)) return false;
      status = FormatMsg("Ошибка: Отсуствует параметр '%s' в системном реестре!", name);
      return true;
    };
    auto wrong = [&](const char* name) {
      status = FormatMsg("Неправильное значение параметра '%s'", name);
      return false;
    };
    if (missing(kIsAutoStart)) return false;
    schedule.FIsAutoStart = registry.ReadBoolDef(kIsAutoStart, false);
    if (missing(kScheduleType)) return false;
    // The default -1 lies outside the valid range, so a value that cannot be read as an integer is
    // reported as wrong.
    int32_t type = registry.ReadIntegerDef(kScheduleType, -1);
    if (type < 0 || type > 1) return wrong(kScheduleType);
    schedule.FTimeTableType = static_cast<TTimeTableType>(type);
    if (missing(kTimeList)) return false;
    schedule.FTimeList = registry.ReadStringDef(kTimeList, "");
    if (missing(kRepeatEveryTimeHMS)) return false;
    int32_t unit = registry.ReadIntegerDef(kRepeatEveryTimeHMS, 0);
    if (unit < 0 || unit > 2) return wrong(kRepeatEveryTimeHMS);
    schedule.FRepeatEveryTimeHMS = static_cast<TRepeatEveryTimeHMS>(unit);
    registry.CloseKey();
    status = "Loaded.";
    return true;
  } catch (const std::exception&) {
    // The store itself cannot be read: as good as a key without access.
    status = FormatMsg("Нет достуспа к системному реестру, ключ '%s'", key);
    return false;
  }
}

int32_t IntervalToSeconds(uint32_t n, TRepeatEveryTimeHMS unit) {
  switch (unit) {
    case hmsSeconds:
      return static_cast<int32_t>(n);
    case hmsMinutes:
      // Multiplied unsigned, so an overflow wraps instead of being undefined behaviour. In the
      // hours case, 1193047 * 3600 = 4,294,969,200 wraps to 1904.
      return static_cast<int32_t>(n * 60u);
    case hmsHours:
      return static_cast<int32_t>(n * 3600u);
  }
  // Reached when the enumeration holds a number outside its list, which its uint8_t base allows.
  return 0;
}

int32_t NextRunSeconds(const TSchedule& schedule, std::string& status, DateTime now) {
  status = "Not started";
  if (schedule.FTimeTableType == ttRepeat) {
    return IntervalToSeconds(schedule.FRepeatEveryTime, schedule.FRepeatEveryTimeHMS);
  }
  if (schedule.FTimeTableType != ttPlanned) return 0;

  std::vector<std::optional<int64_t>> times;
  std::optional<int64_t> first;
  for (const std::string& item : SplitTimeList(schedule.FTimeList)) {
    // Items that are no time stay in the list as empty entries, which PickRun skips; `first` is
    // the first valid one.
    times.push_back(ListedTimeOfDay(item));
    if (!first && times.back()) first = times.back();
  }
  if (!first) return 0;

  // Rounded, not truncated: a day fraction is seldom exact in a double, and truncation could put
  // `now` a millisecond too early.
  int64_t now_ms = std::llround(now.days() * static_cast<double>(kMsPerDay));
  int64_t run = RunAt(times, *first, now_ms);
  // PickRun accepts a time equal to `t`, so the search restarts one millisecond after the run. At
  // 07:59:59.500 with 08:00 and 20:00 listed, 08:00 is 500 ms away; searching from 08:00:00.001
  // gives 20:00, and 43200.5 seconds are cut to 43200.
  if (run - now_ms < 1000) run = RunAt(times, *first, run + 1);
  return static_cast<int32_t>(static_cast<uint32_t>((run - now_ms) / 1000));
}

std::string FormatMsg(const std::string& fmt, const std::string& arg) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Only the first "%s" is replaced; later ones are copied as they stand. `arg` is not scanned
      // itself, so percent signs in a key name survive.
      if (fmt[i + 1] == 's' && !used) {
        out += arg;
        used = true;
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

}  // namespace halvex
