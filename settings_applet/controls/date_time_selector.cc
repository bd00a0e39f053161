#include "settings_applet/controls/date_time_selector.h"

#include <QLocale>
#include <cmath>

namespace halvex::applet {
namespace {

constexpr double kMsPerDay = 86400000.0;

// The picker holds the fields as they are (no zone), so no local-time gap or repeat of a
// daylight-saving change can move a stored value.
QDateTime ToQt(halvex::DateTime value) {
  const DateTimeFields f = value.Fields();
  return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second, f.millisecond),
                   Qt::UTC);
}

halvex::DateTime DatePartOf(const QDate& date) {
  return halvex::DateTime::FromDate(date.year(), date.month(), date.day());
}

halvex::DateTime TimePartOf(const QTime& time) {
  return halvex::DateTime(time.msecsSinceStartOfDay() / kMsPerDay);
}

// The first character of a locale format that is not part of a field.
QChar SeparatorOf(const QString& format, QChar fallback) {
  for (QChar c : format) {
    if (!c.isLetter() && c != QChar('\'') && !c.isSpace()) return c;
  }
  return fallback;
}

}  // namespace

TDateTimeSelector::TDateTimeSelector(QWidget* parent, bool use_current_date_time)
    : QDateTimeEdit(parent) {
  setTimeSpec(Qt::UTC);
  setCalendarPopup(true);
  SetFormat(QString());
  connect(this, &QDateTimeEdit::dateTimeChanged, this, &TDateTimeSelector::Notified);
  // A new picker shows the current moment, as the platform's picker does.
  SetDateTime(halvex::DateTime::Now());
  SetUseCurrentDateTime(use_current_date_time);
}

halvex::DateTime TDateTimeSelector::Date() const { return DatePartOf(dateTime().date()); }

halvex::DateTime TDateTimeSelector::Time() const { return TimePartOf(dateTime().time()); }

halvex::DateTime TDateTimeSelector::DateTime() const {
  return halvex::DateTime(Date().days() + Time().days());
}

void TDateTimeSelector::SetDate(halvex::DateTime value) {
  const QDateTime current = dateTime();
  setting_ = true;
  setDateTime(QDateTime(ToQt(value).date(), current.time(), Qt::UTC));
  setting_ = false;
}

void TDateTimeSelector::SetTime(halvex::DateTime value) {
  const QDateTime current = dateTime();
  setting_ = true;
  setDateTime(QDateTime(current.date(), ToQt(value).time(), Qt::UTC));
  setting_ = false;
}

void TDateTimeSelector::SetDateTime(halvex::DateTime value) {
  SetDate(value);
  SetTime(value);
}

QString TDateTimeSelector::DefaultFormat() {
  const QLocale locale;
  const QChar date = SeparatorOf(locale.dateFormat(QLocale::ShortFormat), QChar('.'));
  const QChar time = SeparatorOf(locale.timeFormat(QLocale::ShortFormat), QChar(':'));
  return QStringLiteral("dd") + date + QStringLiteral("MM") + date + QStringLiteral("yyyy HH") +
         time + QStringLiteral("mm");
}

void TDateTimeSelector::SetFormat(const QString& value) {
  format_ = value;
  // Changing the format must not lose the seconds and milliseconds the format does not show.
  const QDateTime kept = dateTime();
  setting_ = true;
  setDisplayFormat(value.isEmpty() ? DefaultFormat() : value);
  setDateTime(kept);
  setting_ = false;
}

void TDateTimeSelector::SetUseCurrentDateTime(bool value) {
  FUseCurrentDateTime = value;
  if (value) SetDateTime(halvex::DateTime::Now());
}

void TDateTimeSelector::Notified() {
  if (setting_ || FUpdating) return;
  FUpdating = true;
  // The user changed one field: store the whole value, date and time together.
  SetDateTime(DateTime());
  FUpdating = false;
  Change();
}

void TDateTimeSelector::Change() {
  if (!FUpdating) emit changed();
}

}  // namespace halvex::applet
