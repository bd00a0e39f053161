#include "settings_applet/controls/zorvat_edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>
#include <algorithm>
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

bool IsSign(QChar c) { return c == QChar('-') || c == QChar('+'); }

// The edit's text with [start, start + length) replaced by `inserted`.
QString Replaced(const QLineEdit& edit, int start, int length, const QString& inserted) {
  QString text = edit.text();
  text.replace(start, length, inserted);
  return text;
}

// Where typed text goes: in place of the selection, or at the caret.
std::pair<int, int> InsertSpan(const QLineEdit& edit) {
  if (!edit.hasSelectedText()) return {edit.cursorPosition(), 0};
  return {edit.selectionStart(), static_cast<int>(edit.selectedText().length())};
}

// The edit's text as it would be after `key`: a typed character replaces the selection (or goes
// in at the caret), backspace removes the selection or the character before the caret.
QString WouldBeText(const QLineEdit& edit, QChar key) {
  const auto [start, length] = InsertSpan(edit);
  if (key.unicode() == kBackspace) {
    if (length > 0) return Replaced(edit, start, length, QString());
    if (start > 0) return Replaced(edit, start - 1, 1, QString());
    return edit.text();
  }
  return Replaced(edit, start, length, QString(key));
}

// Whether a numeric mode takes every character of `inserted` put at `start`: digits anywhere,
// a sign only as the first character of the text (so that -1 stays -1 and its range says
// what is wrong, instead of becoming 1), and, with `separators`, the locale's separators.
bool TakesCharacters(const QString& inserted, int start, bool separators) {
  for (int i = 0; i < inserted.size(); ++i) {
    const QChar c = inserted[i];
    const bool taken = IsDigit(c) || (IsSign(c) && start + i == 0) ||
                       (separators && (c == DecimalSeparator() || c == GroupSeparator()));
    if (!taken) return false;
  }
  return true;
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

// A text being typed may be empty or a lone sign; anything else must be a number the judge
// accepts.
bool Unfinished(const QString& text) {
  return text.isEmpty() || (text.size() == 1 && IsSign(text[0]));
}

TRefusal JudgeIntegerText(const QString& text, const TFloatCondition& condition) {
  if (Unfinished(text)) return TRefusal::kNone;
  double value = 0;
  if (!TextToFloat(text, DecimalSeparator(), value)) return TRefusal::kCharacter;
  return Accepted(condition, value) ? TRefusal::kNone : TRefusal::kValue;
}

TRefusal JudgeFloatText(QString text, int decimals, const TFloatCondition& condition) {
  const QChar decimal = DecimalSeparator();
  if (decimals >= 0) {
    const qsizetype point = text.indexOf(decimal);
    if (point >= 0 && text.size() - point - 1 > decimals) return TRefusal::kValue;
  }
  // A text that starts with the separator (after its sign) gets a leading "0" for the check.
  const int digits = !text.isEmpty() && IsSign(text[0]) ? 1 : 0;
  if (text.size() > digits && text[digits] == decimal) text.insert(digits, QChar('0'));
  if (Unfinished(text)) return TRefusal::kNone;
  double value = 0;
  if (!TextToFloat(text, decimal, value)) return TRefusal::kCharacter;
  return Accepted(condition, value) ? TRefusal::kNone : TRefusal::kValue;
}

TRefusal Refuse(QChar& key, TRefusal refusal) {
  if (refusal != TRefusal::kNone) {
    key = QChar();
    QApplication::beep();
  }
  return refusal;
}

// The character a key press types, as the original platform's character messages give it:
// backspace is 8; keys that type nothing give false, and so do the control combinations (select
// all, copy, cut, paste, undo...), which the line edit handles as editing keys. (Ctrl with Alt
// is AltGr, which types characters.)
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
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) return false;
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

TRefusal IntegerKeyFilter(QLineEdit& edit, QChar& key, const TFloatCondition& condition) {
  if (key.unicode() != kBackspace &&
      !TakesCharacters(QString(key), InsertSpan(edit).first, false)) {
    return Refuse(key, TRefusal::kCharacter);
  }
  return Refuse(key, JudgeIntegerText(WouldBeText(edit, key), condition));
}

TRefusal FloatKeyFilter(QLineEdit& edit, QChar& key, int decimals,
                        const TFloatCondition& condition) {
  if (key.unicode() != kBackspace && !TakesCharacters(QString(key), InsertSpan(edit).first, true)) {
    return Refuse(key, TRefusal::kCharacter);
  }
  return Refuse(key, JudgeFloatText(WouldBeText(edit, key), decimals, condition));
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
  TRefusal refusal = TRefusal::kNone;
  switch (FEditMode) {
    case teFloat:
      refusal = FloatKeyFilter(*this, key, -1, FOnValueCondition);
      break;
    case teCurrency:
      refusal = FloatKeyFilter(*this, key, 2, FOnValueCondition);
      break;
    case teNumber:
      refusal = IntegerKeyFilter(*this, key, FOnValueCondition);
      break;
    case teText:
      break;
  }
  ShowRefusal(refusal);
}

TRefusal TRCustomEdit::JudgeInsert(const QString& text, int start, int length) const {
  if (!TakesCharacters(text, start, FEditMode != teNumber)) return TRefusal::kCharacter;
  QString would_be = Replaced(*this, start, length, text);
  if (FEditMode == teNumber) return JudgeIntegerText(would_be, FOnValueCondition);
  return JudgeFloatText(would_be, FEditMode == teCurrency ? 2 : -1, FOnValueCondition);
}

void TRCustomEdit::ShowRefusal(TRefusal refusal) {
  if (refusal != TRefusal::kCharacter || refusal_hint_.isEmpty()) return;
  // Below the edit, as the platform's numeric edit shows its balloon.
  QToolTip::showText(mapToGlobal(QPoint(0, height())), refusal_hint_, this);
}

void TRCustomEdit::InsertChecked(const QString& text) {
  if (isReadOnly()) return;
  if (FEditMode == teText) {
    insert(text);
    return;
  }
  const auto [start, length] = InsertSpan(*this);
  QString taken = text;
  const int room = maxLength() - static_cast<int>(this->text().size()) + length;
  if (taken.size() > room) taken.truncate(std::max(0, room));
  const TRefusal refusal = JudgeInsert(taken, start, length);
  if (refusal != TRefusal::kNone) {
    QApplication::beep();
    ShowRefusal(refusal);
    return;
  }
  insert(taken);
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
  if (FEditMode != teText && event->matches(QKeySequence::Paste)) {
    InsertChecked(QApplication::clipboard()->text());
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

void TRCustomEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (FEditMode != teText) {
    if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
      disconnect(paste, &QAction::triggered, nullptr, nullptr);
      connect(paste, &QAction::triggered, this,
              [this] { InsertChecked(QApplication::clipboard()->text()); });
    }
  }
  menu->popup(event->globalPos());
}

void TRCustomEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection of the window system.
  if (FEditMode != teText && event->button() == Qt::MiddleButton &&
      QApplication::clipboard()->supportsSelection()) {
    InsertChecked(QApplication::clipboard()->text(QClipboard::Selection));
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TRCustomEdit::dropEvent(QDropEvent* event) {
  if (FEditMode != teText && event->mimeData()->hasText()) {
    const int at = cursorPositionAt(event->position().toPoint());
    const TRefusal refusal = JudgeInsert(event->mimeData()->text(), at, 0);
    if (refusal != TRefusal::kNone) {
      QApplication::beep();
      ShowRefusal(refusal);
      event->ignore();
      return;
    }
  }
  QLineEdit::dropEvent(event);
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
