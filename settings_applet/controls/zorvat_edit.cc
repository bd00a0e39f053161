#include "settings_applet/controls/zorvat_edit.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace halvex::applet {
namespace {

constexpr char16_t kBackspace = 8;

QChar DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.isEmpty() ? QChar('.') : point.at(0);
}

QChar GroupSeparator() {
  const QString group = QLocale().groupSeparator();
  return group.isEmpty() ? QChar(',') : group.at(0);
}

bool IsDigit(QChar c) { return c >= QChar('0') && c <= QChar('9'); }

// The edit's text as it would be after `key`: a typed character replaces the selection (or goes
// in at the caret), backspace removes the selection or the character before the caret.
QString WouldBeText(const QLineEdit& edit, QChar key) {
  QString text = edit.text();
  const bool selected = edit.hasSelectedText();
  const int start = selected ? edit.selectionStart() : edit.cursorPosition();
  const int length = selected ? static_cast<int>(edit.selectedText().length()) : 0;
  if (key.unicode() == kBackspace) {
    if (length > 0) {
      text.remove(start, length);
    } else if (start > 0) {
      text.remove(start - 1, 1);
    }
    return text;
  }
  text.remove(start, length);
  text.insert(start, key);
  return text;
}

// Asks the owner's judge; a judge that throws refuses.
bool Accepted(const TFloatCondition& condition, double value) {
  if (!condition) return true;
  bool accept = true;
  try {
    condition(value, accept);
  } catch (...) {
    accept = false;
  }
  return accept;
}

void Refuse(QChar& key) {
  key = QChar();
  QApplication::beep();
}

// The character a key press types, as the original platform's character messages give it:
// backspace is 8, Ctrl+letter a control character; keys that type nothing give false.
bool TypedCharacter(const QKeyEvent& event, QChar& key) {
  const int code = event.key();
  if (code == Qt::Key_Backspace) {
    key = QChar(kBackspace);
    return true;
  }
  if (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape ||
      code == Qt::Key_Tab || code == Qt::Key_Backtab) {
    return false;
  }
  const Qt::KeyboardModifiers mods = event.modifiers();
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
    if (code >= Qt::Key_A && code <= Qt::Key_Z) {
      key = QChar(static_cast<char16_t>(code - Qt::Key_A + 1));
      return true;
    }
    return false;
  }
  const QString text = event.text();
  if (text.size() != 1) return false;
  const QChar c = text.at(0);
  if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  key = c;
  return true;
}

// The first 15 significant digits of |value| and the decimal exponent of the first one.
struct Digits {
  bool negative = false;
  std::string digits;  // 15 digits, the first not 0 unless the value is 0
  int exponent = 0;
};

Digits SignificantDigits(double value) {
  Digits d;
  d.negative = std::signbit(value);
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific, 14);
  std::string text(buffer, result.ptr);  // d.ddddddddddddddde+XX
  size_t e = text.find('e');
  d.digits = text.substr(0, 1) + text.substr(2, e - 2);
  d.exponent = std::stoi(text.substr(e + 1));
  return d;
}

// Rounds the digits half away from zero so that `keep` of them remain (keep may be 0 or
// negative: then the value rounds to 0 or to one unit of the first kept place).
void RoundDigits(Digits& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  if (keep < 0) {
    d.digits = "0";
    d.exponent = 0;
    return;
  }
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  if (d.digits.empty()) {
    d.digits = "0";
    d.exponent = 0;
  }
}

// The digits before the decimal point ("0" for a value below 1, zeros filling up to the point)
// and after it (zeros leading up to the first digit), as plain text.
std::pair<std::string, std::string> SplitAtPoint(const Digits& d) {
  if (d.exponent < 0) return {"0", std::string(-d.exponent - 1, '0') + d.digits};
  std::string whole = d.digits.substr(0, std::min<size_t>(d.digits.size(), d.exponent + 1));
  whole.resize(d.exponent + 1, '0');
  std::string fraction;
  if (static_cast<int>(d.digits.size()) > d.exponent + 1) {
    fraction = d.digits.substr(d.exponent + 1);
  }
  return {whole, fraction};
}

}  // namespace

bool TextToFloat(const QString& text, QChar decimal_separator, double& value) {
  const QString trimmed = text.trimmed();
  std::string plain;
  int i = 0;
  const int n = static_cast<int>(trimmed.size());
  if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) {
    if (trimmed[i] == '-') plain += '-';
    ++i;
  }
  int mantissa_digits = 0;
  while (i < n && IsDigit(trimmed[i])) {
    plain += static_cast<char>(trimmed[i++].unicode());
    ++mantissa_digits;
  }
  if (i < n && trimmed[i] == decimal_separator) {
    plain += '.';
    ++i;
    while (i < n && IsDigit(trimmed[i])) {
      plain += static_cast<char>(trimmed[i++].unicode());
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return false;
  if (i < n && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) {
      plain += static_cast<char>(trimmed[i++].unicode());
    }
    int exponent_digits = 0;
    while (i < n && IsDigit(trimmed[i])) {
      plain += static_cast<char>(trimmed[i++].unicode());
      ++exponent_digits;
    }
    if (exponent_digits == 0) return false;
  }
  if (i != n) return false;
  double parsed = 0;
  auto result = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
  if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) return false;
  if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

QString FormatFloatValue(double value, int decimals, QChar decimal_separator) {
  Digits d = SignificantDigits(value);
  if (value == 0) {
    d.digits = "0";
    d.exponent = 0;
    d.negative = false;
  }
  if (decimals < 0) {
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    if (value == 0) return QStringLiteral("0");
    const bool fixed = d.exponent < 15 && std::fabs(value) >= 1e-5;
    if (fixed) {
      const auto [whole, fraction] = SplitAtPoint(d);
      QString result = QString::fromStdString((d.negative ? "-" : "") + whole);
      if (!fraction.empty()) result += decimal_separator + QString::fromStdString(fraction);
      return result;
    }
    QString result = QString::fromStdString((d.negative ? "-" : "") + d.digits.substr(0, 1));
    if (d.digits.size() > 1)
      result += decimal_separator + QString::fromStdString(d.digits.substr(1));
    result += QStringLiteral("E") + QString::number(d.exponent);
    return result;
  }

  // A fixed number of decimals: round at that place, half away from zero.
  RoundDigits(d, d.exponent + 1 + decimals);
  auto [whole, fraction] = SplitAtPoint(d);
  fraction.resize(decimals, '0');
  const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                    fraction.find_first_not_of('0') == std::string::npos;
  QString result = QString::fromStdString((d.negative && !zero ? "-" : "") + whole);
  if (decimals > 0) result += decimal_separator + QString::fromStdString(fraction);
  return result;
}

void IntegerKeyFilter(QLineEdit& edit, QChar& key, const TFloatCondition& condition) {
  if (key.unicode() != kBackspace && !IsDigit(key)) {
    Refuse(key);
    return;
  }
  const QString text = WouldBeText(edit, key);
  if (text.isEmpty() || !condition) return;
  double value = 0;
  if (!TextToFloat(text, DecimalSeparator(), value) || !Accepted(condition, value)) Refuse(key);
}

void FloatKeyFilter(QLineEdit& edit, QChar& key, int decimals, const TFloatCondition& condition) {
  const QChar decimal = DecimalSeparator();
  if (key.unicode() != kBackspace && !IsDigit(key) && key != decimal && key != GroupSeparator()) {
    Refuse(key);
    return;
  }
  QString text = WouldBeText(edit, key);
  if (decimals >= 0) {
    const qsizetype point = text.indexOf(decimal);
    if (point >= 0 && text.size() - point - 1 > decimals) {
      Refuse(key);
      return;
    }
  }
  if (text.startsWith(decimal)) text.prepend(QChar('0'));
  if (text.isEmpty()) return;
  double value = 0;
  if (!TextToFloat(text, decimal, value) || !Accepted(condition, value)) Refuse(key);
}

void FormatIntegerText(QLineEdit& edit) {
  const QChar decimal = DecimalSeparator();
  double value = 0;
  if (TextToFloat(edit.text(), decimal, value)) {
    edit.setText(FormatFloatValue(value, 0, decimal));
  } else {
    edit.setText(QStringLiteral("0"));
  }
}

void FormatFloatText(QLineEdit& edit, int decimals) {
  const QChar decimal = DecimalSeparator();
  double value = 0;
  if (TextToFloat(edit.text(), decimal, value)) {
    edit.setText(FormatFloatValue(value, decimals, decimal));
  } else {
    const QString zeros = decimals < 0 ? QStringLiteral("0") : QString(decimals, QChar('0'));
    edit.setText(QStringLiteral("0") + decimal + zeros);
  }
}

TRCustomEdit::TRCustomEdit(QWidget* parent) : QLineEdit(parent) { SetAlignment(taLeftJustify); }

void TRCustomEdit::SetAlignment(TAlignment value) {
  if (value == taCenter) value = taLeftJustify;
  FAlignment = value;
  setAlignment((value == taRightJustify ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

void TRCustomEdit::SetEditMode(TEditMode value) {
  FEditMode = value;
  SetAlignment(value == teText ? taLeftJustify : taRightJustify);
  setInputMethodHints(value == teNumber ? Qt::ImhDigitsOnly
                      : value == teText ? Qt::ImhNone
                                        : Qt::ImhFormattedNumbersOnly);
}

void TRCustomEdit::EditKeyPress(QChar& key) {
  switch (FEditMode) {
    case teFloat:
      FloatKeyFilter(*this, key, -1, FOnValueCondition);
      break;
    case teCurrency:
      FloatKeyFilter(*this, key, 2, FOnValueCondition);
      break;
    case teNumber:
      IntegerKeyFilter(*this, key, FOnValueCondition);
      break;
    case teText:
      break;
  }
}

void TRCustomEdit::EditExit() {
  switch (FEditMode) {
    case teFloat:
      FormatFloatText(*this, -1);
      break;
    case teCurrency:
      FormatFloatText(*this, 2);
      break;
    case teNumber:
      FormatIntegerText(*this);
      break;
    case teText:
      break;
  }
}

void TRCustomEdit::keyPressEvent(QKeyEvent* event) {
  if (FTabOnEnter && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Tab's own handling moves the focus on, as if the user had pressed it.
    QApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    event->accept();
    return;
  }
  QChar key;
  if (TypedCharacter(*event, key)) {
    EditKeyPress(key);
    if (key.isNull()) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TRCustomEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A context menu or another window taking the focus is no exit from the edit.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
    return;
  }
  EditExit();
}

void TRCustomEdit::enterEvent(QEnterEvent* event) {
  QLineEdit::enterEvent(event);
  emit mouseEnter();
}

void TRCustomEdit::leaveEvent(QEvent* event) {
  QLineEdit::leaveEvent(event);
  emit mouseLeave();
}

}  // namespace halvex::applet
