// TDateTimeSelector: a date-and-time picker that always keeps the date and the time together.
//
// Values are halvex::DateTime (days since 1899-12-30, local time, to the millisecond).
// SetDate changes only the date part, SetTime only the time part; SetDateTime sets both.
// A change made by the user emits changed() exactly once; changes made through the setters
// emit nothing. Format is a display format such as "dd.MM.yyyy HH:mm:ss"; an empty one gives
// day, month, year, hours and minutes with the locale's separators. Lives on the GUI thread.
#pragma once

#include <QDateTimeEdit>
#include <QString>

#include "platform/base/date_time.h"

namespace halvex::applet {

class TDateTimeSelector : public QDateTimeEdit {
  Q_OBJECT

 public:
  explicit TDateTimeSelector(QWidget* parent = nullptr, bool use_current_date_time = false);

  halvex::DateTime Date() const;      // the date part (midnight)
  halvex::DateTime Time() const;      // the time part (a fraction of a day)
  halvex::DateTime DateTime() const;  // Date + Time
  void SetDate(halvex::DateTime value);
  void SetTime(halvex::DateTime value);
  void SetDateTime(halvex::DateTime value);

  const QString& Format() const { return format_; }
  void SetFormat(const QString& value);
  // The format an empty Format stands for.
  static QString DefaultFormat();

  bool UseCurrentDateTime() const { return FUseCurrentDateTime; }
  // When true, DateTime := now.
  void SetUseCurrentDateTime(bool value);

 signals:
  void changed();

 private:
  void Notified();
  void Change();

  bool FUpdating = false;
  bool FUseCurrentDateTime = false;
  bool setting_ = false;  // a setter is writing the picker's value
  QString format_;
};

}  // namespace halvex::applet
