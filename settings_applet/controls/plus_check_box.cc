/*
 * Draws a check box from pixmaps rendered once in Init() and runs its own click logic in place of
 * QAbstractButton's. Mouse, key, hover and focus handlers set flags and schedule repaints;
 * paintEvent() later reads those flags and FState. A completed press goes through Toggle(), which
 * picks the next state, to SetState(), which stores it, copies it to QCheckBox and emits
 * clicked(). A setChecked() call enters by checkStateSet() and joins the same path.
 */
#include "settings_applet/controls/plus_check_box.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace halvex::applet {
namespace {

// Windows' gradient-active-caption and button-face colours, which the box's frames use.
const QColor kGradientActiveCaption(185, 209, 234);
const QColor kBtnFace(240, 240, 240);

// A new QPixmap holds undefined pixels, so it is cleared first; what a painter leaves untouched
// then shows the layer beneath.
QPixmap Blank(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A 13 x 13 face: an 11 x 11 diagonal gradient at (1, 1) in a one-pixel frame.
QPixmap Face(const QColor& from, const QColor& to) {
  QPixmap pixmap = Blank(TPlusCheckBox::kBoxSize);
  QPainter painter(&pixmap);
  QLinearGradient gradient(1, 1, 12, 12);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(1, 1, 11, 11, gradient);
  painter.setPen(kGradientActiveCaption);
  // A one-pixel outline covers one pixel more than its given size, so 12 x 12 reaches columns and
  // rows 0 to 12.
  painter.drawRect(0, 0, 12, 12);
  return pixmap;
}

// 11 x 11: a ring two pixels wide in an orange-yellow gradient, the centre left clear.
QPixmap HoverRing() {
  QPixmap pixmap = Blank(11);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 11, 11);
  gradient.setColorAt(0, QColor(255, 214, 90));
  gradient.setColorAt(1, QColor(240, 150, 30));
  QPainterPath ring;
  ring.addRect(0, 0, 11, 11);
  ring.addRect(2, 2, 7, 7);
  // Odd-even filling leaves the area inside both rectangles clear, where a winding fill would
  // cover it. The hole is 7 x 7, as 2 + 7 + 2 = 11.
  ring.setFillRule(Qt::OddEvenFill);
  painter.fillPath(ring, gradient);
  return pixmap;
}

// 7 x 7 check mark.
QPixmap CheckMark(const QColor& color) {
  QPixmap pixmap = Blank(7);
  QPainter painter(&pixmap);
  painter.setPen(QPen(color, 1));
  // Each pair is a column and the upper y of its three-pixel stroke: {0, 2} covers rows 2 to 4.
  static const int kRows[7][2] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 4}, {5, 3}, {6, 2}};
  for (const auto& column : kRows) {
    int x = column[0];
    int bottom = column[1];
    painter.drawLine(x, bottom, x, bottom + 2);
  }
  return pixmap;
}

QPixmap Square(const QColor& from, const QColor& to) {
  QPixmap pixmap = Blank(7);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 7, 7);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(0, 0, 7, 7, gradient);
  return pixmap;
}

QPixmap DisabledFace() {
  QPixmap pixmap = Blank(TPlusCheckBox::kBoxSize);
  QPainter painter(&pixmap);
  painter.fillRect(0, 0, 13, 13, kBtnFace);
  painter.setPen(kGradientActiveCaption);
  painter.drawRect(0, 0, 12, 12);
  return pixmap;
}

Qt::CheckState ToQt(TPlusCheckBoxState state) {
  switch (state) {
    case cbChecked:
      return Qt::Checked;
    case cbGrayed:
      return Qt::PartiallyChecked;
    case cbUnchecked:
      break;
  }
  return Qt::Unchecked;
}

TPlusCheckBoxState FromQt(Qt::CheckState state) {
  switch (state) {
    case Qt::Checked:
      return cbChecked;
    case Qt::PartiallyChecked:
      return cbGrayed;
    case Qt::Unchecked:
      break;
  }
  return cbUnchecked;
}

}  // namespace

TPlusCheckBox::TPlusCheckBox(QWidget* parent) : QCheckBox(parent) { Init(); }

TPlusCheckBox::TPlusCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
  Init();
}

void TPlusCheckBox::Init() {
  FFaceUp = Face(QColor(200, 200, 200), Qt::white);
  FFaceDown = Face(QColor(140, 140, 140), QColor(200, 200, 200));
  FHoverFrame = HoverRing();
  FCheckMark = CheckMark(QColor(0, 140, 0));
  FGrayMark = Square(QColor(120, 200, 120), QColor(0, 120, 0));
  FDisabledFace = DisabledFace();
  FDisabledCheckMark = CheckMark(QColor(150, 150, 150));
  // Equal end colours turn the gradient into a flat grey.
  FDisabledGrayMark = Square(QColor(170, 170, 170), QColor(170, 170, 170));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, true);
  resize(97, 17);
  MirrorState();
}

void TPlusCheckBox::SetState(TPlusCheckBoxState value) {
  if (value == FState) return;
  FState = value;
  // FState is already stored here, so slots on QCheckBox's own signals read the new State().
  MirrorState();
  RedrawBox();
  // Grey reports false just as unchecked does; a slot that must tell them apart reads State().
  emit clicked(FState == cbChecked);
}

// While the flag is set, checkStateSet() takes the change for our own and does not call SetState()
// again.
void TPlusCheckBox::MirrorState() {
  mirroring_ = true;
  setCheckState(ToQt(FState));
  mirroring_ = false;
}

void TPlusCheckBox::SetAlignment(TAlignment value) {
  // Centre becomes left before the comparison, so taCenter on a left-aligned box returns without a
  // repaint.
  if (value == taCenter) value = taLeftJustify;
  if (value == FAlignment) return;
  FAlignment = value;
  update();
}

// AllowGrayed matters only when leaving unchecked: a box still grey after it is turned off goes on
// to checked.
void TPlusCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked:
      SetState(FAllowGrayed ? cbGrayed : cbChecked);
      break;
    case cbChecked:
      SetState(cbUnchecked);
      break;
    case cbGrayed:
      SetState(cbChecked);
      break;
  }
}

QRect TPlusCheckBox::BoxRect() const {
  int x = FAlignment == taRightJustify ? width() - kBoxSize : 0;
  // Each half is rounded down by itself: height 17 gives 8 - 6 = 2, so the box takes rows 2 to 14.
  int y = height() / 2 - kBoxSize / 2;
  return QRect(x, y, kBoxSize, kBoxSize);
}

void TPlusCheckBox::FocusRectFor(TAlignment alignment, int w, int h, int tw, int th, int t,
                                 QRect& rect) {
  const int b = kBoxSize;
  // Rectangles as (left, top, right, bottom) with the right and bottom edges outside.
  auto set = [&rect](int left, int top, int right, int bottom) {
    rect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  };
  // The first matching rule wins: the caption fits, is tight both ways, is too wide, or is too
  // tall. A side without room takes the control's edge instead of the caption's. With w = 97, h =
  // 17, tw = 40, th = 13 and t = 2 the first rule gives (17, 1, 59, 15).
  if (alignment != taRightJustify) {
    if (b + 4 + tw <= w && t + th + 1 <= h) {
      set(b + 4, t - 1, b + tw + 6, t + th);
    } else if (2 * b + tw + 10 > w && t + th + 2 > h) {
      set(b + 4, 0, w, h);
    } else if (b + 4 + tw > w) {
      set(b + 4, t, w, t + th);
    } else if (t + th + 2 > h) {
      set(b + 4, 0, b + tw + 6, h);
    }
  } else {
    if (b + 4 + tw <= w && t + th + 1 <= h) {
      set(0, t - 1, tw + 4, t + th);
    } else if (2 * b + tw + 9 > w && t + th + 2 > h) {
      set(0, 0, w - b - 4, h);
    } else if (b + 3 + tw > w) {
      set(0, t, w - b - 4, t + th);
    } else if (t + th + 2 > h) {
      set(0, 0, tw + 6, h);
    }
  }
}

void TPlusCheckBox::GetFocusRect(QRect& rect) const {
  const QFontMetrics metrics(font());
  // The caption rectangle in paintEvent() starts at t - 1, the same row as the top of the first
  // focus rule.
  const int t = height() / 2 - metrics.height() / 2;
  FocusRectFor(FAlignment, width(), height(), metrics.horizontalAdvance(text()), metrics.height(),
               t, rect);
}

QSize TPlusCheckBox::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 5 is the gap between box and caption that paintEvent() keeps; keep the two equal.
  int w = kBoxSize + 5 + metrics.horizontalAdvance(text()) + 4;
  return QSize(w, std::max(17, metrics.height() + 2));
}

QSize TPlusCheckBox::minimumSizeHint() const { return QSize(kBoxSize, kBoxSize); }

// Layers are painted from the bottom up. The ring sits at +1, inside the one-pixel frame, and the
// marks at +3, which is exactly the ring's 7 x 7 hole. A disabled box ignores hover and pressed.
void TPlusCheckBox::DrawBox(QPainter& painter, int x, int y, TPlusCheckBoxState state, bool enabled,
                            bool hover, bool pressed) const {
  if (enabled) {
    painter.drawPixmap(x, y, pressed ? FFaceDown : FFaceUp);
    if (hover && !pressed) painter.drawPixmap(x + 1, y + 1, FHoverFrame);
    if (state == cbChecked) painter.drawPixmap(x + 3, y + 3, FCheckMark);
    if (state == cbGrayed) painter.drawPixmap(x + 3, y + 3, FGrayMark);
  } else {
    painter.drawPixmap(x, y, FDisabledFace);
    if (state == cbChecked) painter.drawPixmap(x + 3, y + 3, FDisabledCheckMark);
    if (state == cbGrayed) painter.drawPixmap(x + 3, y + 3, FDisabledGrayMark);
  }
}

void TPlusCheckBox::RedrawBox() { update(BoxRect()); }

void TPlusCheckBox::paintEvent(QPaintEvent*) {
  if (!FPaintEnabled) return;
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(backgroundRole()));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const int h = metrics.height();
  const QRect box = BoxRect();
  DrawBox(painter, box.x(), box.y(), FState, isEnabled(), FHover, FPressed);

  QRect caption;
  if (FAlignment == taRightJustify) {
    caption = QRect(QPoint(2, height() / 2 - h / 2 - 1),
                    QPoint(width() - kBoxSize - 5 - 1, height() / 2 + h / 2 - 1));
  } else {
    caption = QRect(QPoint(kBoxSize + 5, height() / 2 - h / 2 - 1),
                    QPoint(width() - 1, height() / 2 + h / 2 - 1));
  }
  if (!text().isEmpty()) {
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
    // The clip keeps a long caption off the box; restoring the painter lifts it again for the
    // focus frame, which may reach beyond the caption.
    painter.save();
    painter.setClipRect(caption);
    // The caption keeps the font colour when the box is disabled.
    painter.setPen(palette().color(QPalette::Active, QPalette::WindowText));
    painter.drawText(caption, flags, text());
    painter.restore();
  }
  if (hasFocus()) {
    // GetFocusRect() may leave its argument alone, so it starts as the whole control. That happens
    // for a right-aligned box 97 wide with a caption 81 wide that fits in height: 98 > 97 fails
    // the first rule, but 97 > 97 fails the third.
    QRect focus = rect();
    GetFocusRect(focus);
    QPen pen(palette().color(QPalette::Active, QPalette::WindowText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(focus.adjusted(0, 0, -1, -1));
  }
}

// The base handler is not called, so QAbstractButton does not track the press as well and toggle a
// second time.
void TPlusCheckBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !FPressed) {
    FPressed = true;
    // Taking the focus repaints the whole control through focusInEvent(), so the box needs its own
    // repaint only when focus is already here.
    if (hasFocus()) {
      RedrawBox();
    } else {
      setFocus(Qt::MouseFocusReason);
    }
  }
  event->accept();
  emit mouseDown(event->button());
}

void TPlusCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  // The press grabbed the mouse, so a release outside the box still completes the click.
  if (event->button() == Qt::LeftButton && FPressed) {
    // Cleared before Toggle(), so slots on clicked() already see Pressed() as false.
    FPressed = false;
    Toggle();
    // SetState() repaints only on a change, and an overriding Toggle() may make none; the released
    // face must show anyway.
    RedrawBox();
  }
  event->accept();
  emit mouseUp(event->button());
  emit clicked(FState == cbChecked);
}

void TPlusCheckBox::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }

void TPlusCheckBox::keyPressEvent(QKeyEvent* event) {
  // paintEvent() draws nothing while this is false, so each way out of the handler must set it
  // back.
  FPaintEnabled = false;
  const Qt::KeyboardModifiers shifts =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (event->key() == Qt::Key_Space && shifts == Qt::NoModifier) {
    // A held space bar repeats its press; only the first one counts.
    if (!FPressed) {
      FPressed = true;
      RedrawBox();
    }
    event->accept();
  } else {
    // Other keys go on to the parent (a dialog's Enter and Escape).
    QWidget::keyPressEvent(event);
  }
  FPaintEnabled = true;
}

void TPlusCheckBox::keyReleaseEvent(QKeyEvent* event) {
  // A held key repeats its press only, as the original platform reports it.
  if (event->isAutoRepeat()) {
    event->accept();
    return;
  }
  // Cleared after the auto-repeat return, which would otherwise leave painting off.
  FPaintEnabled = false;
  // Mouse and keyboard share FPressed, so the first release completes the press and a later one
  // finds nothing to toggle.
  if (FPressed) {
    FPressed = false;
    Toggle();
    RedrawBox();
  }
  event->accept();
  FPaintEnabled = true;
  emit clicked(FState == cbChecked);
}

void TPlusCheckBox::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  FHover = true;
  RedrawBox();
  emit mouseEnter();
}

void TPlusCheckBox::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  FHover = false;
  RedrawBox();
  emit mouseLeave();
}

// The focus frame lies around the caption, outside BoxRect(), so the whole control is repainted.
void TPlusCheckBox::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TPlusCheckBox::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TPlusCheckBox::changeEvent(QEvent* event) {
  QCheckBox::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) update();
}

bool TPlusCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void TPlusCheckBox::checkStateSet() {
  // The base runs first, so that checkState() below gives the updated state.
  QCheckBox::checkStateSet();
  // setChecked() from outside: the state still changes through SetState.
  if (!mirroring_) SetState(FromQt(checkState()));
}

// QAbstractButton calls this for clicks it carries out itself, such as click(); they then follow
// the same cycle as the mouse and keyboard.
void TPlusCheckBox::nextCheckState() { Toggle(); }

}  // namespace halvex::applet
