// TRCustomEdit and TZorvatEdit: a line edit that accepts only the keys of its input mode,
// formats its text when it loses the focus, and lets its owner veto values as they are typed.
//
// Modes: teText takes everything; teNumber takes digits and backspace; teFloat and teCurrency
// take digits, backspace and the locale's decimal and group separators, teCurrency at most two
// decimals. Before a key is taken the would-be text's value is passed to OnValueCondition,
// which may refuse it. A refused key is dropped with a beep. Keys that type no character
// (arrows, Delete, Home...) and Enter/Escape are not filtered; text pasted from the context
// menu is not filtered either. On focus loss a number edit shows a whole number ("0" when the
// text is no number), a float edit the general format, a currency edit two decimals.
// Separators are those of the default QLocale at the time of the key or the focus loss.
// Lives on the GUI thread.
#pragma once

#include <QChar>
#include <QLineEdit>
#include <functional>

#include "settings_applet/controls/plus_group_box.h"

namespace halvex::applet {

enum TEditMode { teText = 0, teFloat = 1, teCurrency = 2, teNumber = 3 };

// Judges the value of a would-be text: `accept` comes in true; set it false to refuse the key.
// An exception thrown by the judge refuses the key too.
using TFloatCondition = std::function<void(double value, bool& accept)>;

// The input routines of the edit. `key` is the typed character (8 for backspace); a refused
// key becomes QChar() and the beep sounds. Never throw.
void IntegerKeyFilter(QLineEdit& edit, QChar& key, const TFloatCondition& condition);
// decimals: -1 no limit, else the most digits allowed after the decimal separator.
void FloatKeyFilter(QLineEdit& edit, QChar& key, int decimals, const TFloatCondition& condition);
void FormatIntegerText(QLineEdit& edit);
void FormatFloatText(QLineEdit& edit, int decimals);

// The text of a number as the edit shows it: the general format (decimals < 0, up to 15
// significant digits) or a fixed number of decimals, with `decimal_separator`.
QString FormatFloatValue(double value, int decimals, QChar decimal_separator);
// Converts text as the system's number reader does: blanks around, an optional sign, digits
// with at most one `decimal_separator`, an optional exponent; no group separators.
bool TextToFloat(const QString& text, QChar decimal_separator, double& value);

class TRCustomEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TRCustomEdit(QWidget* parent = nullptr);

  TAlignment Alignment() const { return FAlignment; }
  // Left or right; taCenter is stored as taLeftJustify.
  void SetAlignment(TAlignment value);
  TEditMode EditMode() const { return FEditMode; }
  // teText aligns left, the numeric modes right.
  void SetEditMode(TEditMode value);
  // Enter moves the focus on as Tab does.
  bool TabOnEnter() const { return FTabOnEnter; }
  void SetTabOnEnter(bool value) { FTabOnEnter = value; }
  const TFloatCondition& OnValueCondition() const { return FOnValueCondition; }
  void SetOnValueCondition(TFloatCondition condition) { FOnValueCondition = std::move(condition); }

  virtual QString GetEditText() const { return text(); }
  virtual QRect GetEditRect() const { return rect(); }

  // The edit's own handlers: the mode's key filter and the mode's formatting.
  void EditKeyPress(QChar& key);
  void EditExit();

 signals:
  void mouseEnter();
  void mouseLeave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  TAlignment FAlignment = taLeftJustify;
  bool FTabOnEnter = false;
  TEditMode FEditMode = teText;
  TFloatCondition FOnValueCondition;
};

// The edit the settings form places.
class TZorvatEdit : public TRCustomEdit {
  Q_OBJECT

 public:
  explicit TZorvatEdit(QWidget* parent = nullptr) : TRCustomEdit(parent) {}
};

}  // namespace halvex::applet
