/*
 * Converts between a day count with a fraction and calendar fields, and between local time and
 * Unix milliseconds. Fields() is the common way out of the day count: formatting, DatePart and
 * ToUnixMillis all go through it and so share its rounding to the millisecond. FromFields is the
 * way back in, and the Unix conversions leave the time zone rules to the C library.
 */
#include "platform/base/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace halvex {
namespace {

constexpr double kMillisPerDay = 86400000.0;

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the year.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March; 1 January is (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days. For 1970-01-01: 4 * 146097 + 135080 - 719468 = 0.
  const int64_t unix_days = era * 146097 + doe - 719468;
  return unix_days + 25569;  // 1970-01-01 is day 25569
}

// The inverse of DaysFromCivil, with the same year starting in March.
void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing, so that the last day of a leap year does not count as
  // the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

std::string Pad(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  // The sign comes on top of the width: Pad(-5, 2) is "-05".
  return value < 0 ? "-" + s : s;
}

DateTime DateTime::FromFields(const DateTimeFields& f) {
  double days = static_cast<double>(DaysFromCivil(f.year, f.month, f.day));
  double ms = ((f.hour * 60.0 + f.minute) * 60.0 + f.second) * 1000.0 + f.millisecond;
  // The time is added forward even before day 0: 18:00 on 1899-12-29 is -1 + 0.75 = -0.25.
  return DateTime(days + ms / kMillisPerDay);
}

DateTimeFields DateTime::Fields() const {
  // Round to the millisecond first so that 0.999999 days does not become 23:59:59.999 wrongly.
  int64_t total_ms = static_cast<int64_t>(std::llround(days_ * kMillisPerDay));
  // Rounds down, so the time of day is never negative: -0.25 days is -21600000 ms, which gives day
  // -1 and 64800000 ms, 18:00.
  int64_t day = total_ms >= 0 ? total_ms / 86400000 : -((-total_ms + 86399999) / 86400000);
  int64_t ms_of_day = total_ms - day * 86400000;
  DateTimeFields f;
  CivilFromDays(day, f.year, f.month, f.day);
  f.hour = static_cast<int>(ms_of_day / 3600000);
  f.minute = static_cast<int>(ms_of_day / 60000 % 60);
  f.second = static_cast<int>(ms_of_day / 1000 % 60);
  f.millisecond = static_cast<int>(ms_of_day % 1000);
  return f;
}

// Because Fields() rounds, a value less than half a millisecond before midnight gives the next
// day.
DateTime DateTime::DatePart() const {
  DateTimeFields f = Fields();
  return FromDate(f.year, f.month, f.day);
}

DateTime DateTime::FromUnixMillis(int64_t millis_utc) {
  time_t secs = static_cast<time_t>(millis_utc / 1000);
  int ms = static_cast<int>(millis_utc % 1000);
  // Division truncates toward zero, so -1 ms gives 0 s and -1 ms; this turns it into -1 s and 999
  // ms.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  tm local{};
  localtime_r(&secs, &local);
  return FromFields({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, ms});
}

int64_t DateTime::ToUnixMillis() const {
  DateTimeFields f = Fields();
  tm local{};
  local.tm_year = f.year - 1900;
  local.tm_mon = f.month - 1;
  local.tm_mday = f.day;
  local.tm_hour = f.hour;
  local.tm_min = f.minute;
  local.tm_sec = f.second;
  // Lets mktime find out whether summer time applies on that date; a fixed 0 would shift summer
  // times by the summer offset.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local)) * 1000 + f.millisecond;
}

DateTime DateTime::Now() {
  auto now = std::chrono::system_clock::now();
  return FromUnixMillis(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

std::string DateTime::FormatDdMmYyyy(char sep) const {
  DateTimeFields f = Fields();
  return Pad(f.day, 2) + sep + Pad(f.month, 2) + sep + Pad(f.year, 4);
}

std::string DateTime::FormatHhMmSsZzz() const {
  DateTimeFields f = Fields();
  return Pad(f.hour, 2) + ":" + Pad(f.minute, 2) + ":" + Pad(f.second, 2) + "." +
         Pad(f.millisecond, 3);
}

}  // namespace halvex
