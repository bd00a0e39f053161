// TRCustomEdit and TZorvatEdit: a line edit that accepts only the keys of its input mode,
// formats its text when it loses the focus, and lets its owner veto values as they are typed.
//
// Modes: teText takes everything; teNumber takes digits, backspace and a sign that opens the
// number; teFloat and teCurrency take besides the locale's decimal and group separators,
// teCurrency at most two decimals. Before a key is taken the would-be text's value is passed to
// OnValueCondition, which may refuse it. A refused key is dropped with a beep; one the mode
// cannot take at all (a letter in a number) also shows the refusal hint beside the edit, so
// that no key is lost unseen. Text pasted (the paste keys, the context menu, the middle button)
// or dropped into a numeric edit is judged the same way, whole: it goes in only when every
// character of it could have been typed there. The usual editing keys (select all, copy, cut,
// paste, undo, the arrows, Delete...) and Enter/Escape are not filtered. On focus loss a number
// edit shows a whole number ("0" when the text is no number), a float edit the general format,
// a currency edit two decimals. Separators are those of the default QLocale at the time of the
// key or the focus loss. Lives on the GUI thread.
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

// Why a numeric edit refuses an input: a character its mode cannot take there (or a text that
// is then no number), or a value that the decimals limit or OnValueCondition refuses.
enum class TRefusal { kNone, kCharacter, kValue };

// The input routines of the edit. `key` is the typed character (8 for backspace); a refused
// key becomes QChar() and the beep sounds. Never throw. Return why the key was refused.
TRefusal IntegerKeyFilter(QLineEdit& edit, QChar& key, const TFloatCondition& condition);
// decimals: -1 no limit, else the most digits allowed after the decimal separator.
TRefusal FloatKeyFilter(QLineEdit& edit, QChar& key, int decimals,
                        const TFloatCondition& condition);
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

  // What the edit shows beside itself when it refuses a character its mode cannot take (the
  // owner gives it in its language); empty: only the beep.
  const QString& RefusalHint() const { return refusal_hint_; }
  void SetRefusalHint(const QString& hint) { refusal_hint_ = hint; }

  // The edit's own handlers: the mode's key filter and the mode's formatting.
  void EditKeyPress(QChar& key);
  void EditExit();
  // Puts `text` in place of the selection (or at the caret) as a paste does; a numeric edit
  // takes it only when its mode could have taken every character of it there, else refuses it
  // as a key. Text beyond the edit's length limit is cut off first, as a paste cuts it.
  void InsertChecked(const QString& text);

 signals:
  void mouseEnter();
  void mouseLeave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  TAlignment FAlignment = taLeftJustify;
  bool FTabOnEnter = false;
  TEditMode FEditMode = teText;
  TFloatCondition FOnValueCondition;
  QString refusal_hint_;

  // The mode's judgement of inserting `text` at [start, start + length) of the text.
  TRefusal JudgeInsert(const QString& text, int start, int length) const;
  // The beep, and for a character the mode cannot take the refusal hint.
  void ShowRefusal(TRefusal refusal);
};

// The edit the settings form places.
class TZorvatEdit : public TRCustomEdit {
  Q_OBJECT

 public:
  explicit TZorvatEdit(QWidget* parent = nullptr) : TRCustomEdit(parent) {}
};

}  // namespace halvex::applet
