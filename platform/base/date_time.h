// Date and time as the system counts them: days since 1899-12-30 00:00 as a double, the
// fraction being the time of day, in local time. Stored values (`TrnDate`), schedules and the
// export formats rely on this form, so it is kept as the one date-time type of the program.
#pragma once

#include <cstdint>
#include <string>

namespace halvex {

struct DateTimeFields {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class DateTime {
 public:
  constexpr DateTime() = default;
  constexpr explicit DateTime(double days) : days_(days) {}

  // REQUIRES: fields form a valid date (1..9999) and time.
  static DateTime FromFields(const DateTimeFields& f);
  static DateTime FromDate(int year, int month, int day) { return FromFields({year, month, day}); }
  // The current local time, to the millisecond.
  static DateTime Now();
  // Seconds since the Unix epoch (UTC) in local time, and back.
  static DateTime FromUnixMillis(int64_t millis_utc);
  int64_t ToUnixMillis() const;

  constexpr double days() const { return days_; }
  DateTimeFields Fields() const;
  DateTime DatePart() const;  // midnight of the same day

  // "yyyymmdd" etc. are built by callers from Fields(); these two are shared widely.
  std::string FormatDdMmYyyy(char sep) const;  // "14.06.2012" with sep '.'
  std::string FormatHhMmSsZzz() const;         // "15:46:48.123"

  friend constexpr bool operator==(DateTime a, DateTime b) { return a.days_ == b.days_; }
  friend constexpr auto operator<=>(DateTime a, DateTime b) { return a.days_ <=> b.days_; }

 private:
  double days_ = 0;
};

// Two-digit and four-digit zero-padded numbers, used by every fixed date format.
std::string Pad(int value, int width);

}  // namespace halvex
