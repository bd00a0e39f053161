// TPlusCheckBox: an owner-drawn check box with three states and its own click rules.
//
// The box (13 x 13) is drawn from eight small images made in the constructor: released and
// pressed faces, a hover ring, the check and grey marks, and their disabled forms. The state
// changes only through SetState (State, Checked, or Toggle on a completed left click or a
// key release after a space-bar press). Every state change emits clicked(); a completed click
// or key release emits clicked() once more, so a toggle by mouse or keyboard emits it twice,
// and a right click or any key release emits it once without toggling. The QCheckBox check
// state mirrors State (setChecked/setCheckState from outside go through SetState too).
// Lives on the GUI thread.
#pragma once

#include <QCheckBox>
#include <QPixmap>

#include "settings_applet/controls/plus_group_box.h"

namespace halvex::applet {

enum TPlusCheckBoxState { cbUnchecked = 0, cbChecked = 1, cbGrayed = 2 };

class TPlusCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = 13;

  explicit TPlusCheckBox(QWidget* parent = nullptr);
  explicit TPlusCheckBox(const QString& caption, QWidget* parent = nullptr);

  TPlusCheckBoxState State() const { return FState; }
  // When value differs from State: stores it, redraws the box and emits clicked().
  void SetState(TPlusCheckBoxState value);
  bool Checked() const { return FState == cbChecked; }
  void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }

  // taLeftJustify: box at the left edge, caption to its right; taRightJustify: the reverse.
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool value) { FAllowGrayed = value; }

  // Unchecked -> Grayed (AllowGrayed) or Checked; Checked -> Unchecked; Grayed -> Checked.
  virtual void Toggle();

  bool Hover() const { return FHover; }
  bool Pressed() const { return FPressed; }

  // Where the box lies in the control.
  QRect BoxRect() const;
  // The focus rectangle for a control of w x h whose caption is tw x th with the caption's
  // top at t; `rect` keeps its value when no rule matches.
  static void FocusRectFor(TAlignment alignment, int w, int h, int tw, int th, int t, QRect& rect);
  void GetFocusRect(QRect& rect) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void mouseDown(Qt::MouseButton button);
  void mouseUp(Qt::MouseButton button);
  void mouseEnter();
  void mouseLeave();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  void Init();
  void DrawBox(QPainter& painter, int x, int y, TPlusCheckBoxState state, bool enabled, bool hover,
               bool pressed) const;
  void RedrawBox();
  void MirrorState();

  QPixmap FFaceUp, FFaceDown, FHoverFrame, FCheckMark, FGrayMark, FDisabledFace, FDisabledCheckMark,
      FDisabledGrayMark;
  bool FHover = false;
  bool FPressed = false;
  TAlignment FAlignment = taLeftJustify;
  bool FAllowGrayed = false;
  TPlusCheckBoxState FState = cbUnchecked;
  bool FPaintEnabled = true;
  bool mirroring_ = false;  // our own write of the QCheckBox state is under way
};

}  // namespace halvex::applet
