/*
 * Paints a group box by hand and repaints it whenever a property that affects its look changes.
 * Setters clamp where needed, compare, store and schedule an update; paintEvent() works everything
 * out afresh from the stored values, the font and the size. Its order matters: background, frame,
 * a patch of background over the frame line, then the caption on that patch.
 */
#include "settings_applet/controls/plus_group_box.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace halvex::applet {

TPlusGroupBox::TPlusGroupBox(QWidget* parent) : QGroupBox(parent) { Init(); }

TPlusGroupBox::TPlusGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  Init();
}

void TPlusGroupBox::Init() {
  resize(185, 105);
  setAttribute(Qt::WA_Hover, true);
}

void TPlusGroupBox::SetAlignment(TAlignment value) {
  if (value == FAlignment) return;
  FAlignment = value;
  update();
}

void TPlusGroupBox::SetBorderColor(const QColor& value) {
  if (value == FBorderColor) return;
  FBorderColor = value;
  update();
}

void TPlusGroupBox::SetFontColor(const QColor& value) {
  if (value == font_color_) return;
  font_color_ = value;
  update();
}

void TPlusGroupBox::SetBorderWidth(int value) {
  // Clamping comes before the comparison, so asking for 50 when the width is already 10 changes
  // nothing and does not repaint.
  value = std::clamp(value, 1, 10);
  if (value == FBorderWidth) return;
  FBorderWidth = value;
  update();
}

void TPlusGroupBox::SetCaptionOffset(int value) {
  value = std::clamp(value, 1, 30);
  if (value == FCaptionOffset) return;
  FCaptionOffset = value;
  update();
}

void TPlusGroupBox::SetCornersOffset(int value) {
  value = std::clamp(value, 1, 30);
  if (value == FCornersOffset) return;
  FCornersOffset = value;
  update();
}

QRect TPlusGroupBox::CaptionRect() const {
  // QRect includes its second corner, hence the - 1: a width of 185 and an offset of 10 give
  // columns 10 to 174.
  return QRect(QPoint(FCaptionOffset, 0),
               QPoint(width() - FCaptionOffset - 1, height() - FBorderWidth - 1));
}

int TPlusGroupBox::FrameTop() const { return QFontMetrics(font()).height() / 2; }

QSize TPlusGroupBox::sizeHint() const {
  // With a layout the contents decide the size; without one the starting size from Init() is the
  // hint.
  if (layout() != nullptr) return QGroupBox::sizeHint();
  return QSize(185, 105);
}

void TPlusGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor background = palette().color(backgroundRole());
  painter.fillRect(rect(), background);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(font());
  painter.setPen(QPen(FBorderColor, FBorderWidth));
  painter.setBrush(background);

  // The frame keeps its pen inside the box; the corners are as round as the offsets say.
  const qreal half = FBorderWidth / 2.0;
  const int top = FrameTop();
  // A pen is centred on its path, so the path is moved in by half the width. For width 3, top 7
  // and a 185 x 105 box it is 182 x 95 at (1.5, 8.5), and the stroke ends exactly at the edges.
  QRectF frame(half, top + half, width() - FBorderWidth, height() - top - FBorderWidth);
  // The absolute value keeps the radius from going negative when the border is wider than the
  // offset: 1 and 10 give 4, the defaults 10 and 1 give 5.
  const qreal radius = std::abs(FCornersOffset - FBorderWidth + 1) / 2.0;
  painter.drawRoundedRect(frame, radius, radius);

  const QString caption = title();
  // Without a caption the frame line stays unbroken.
  if (caption.isEmpty()) return;
  int horizontal = Qt::AlignLeft;
  if (FAlignment == taRightJustify) horizontal = Qt::AlignRight;
  if (FAlignment == taCenter) horizontal = Qt::AlignHCenter;
  const int flags = horizontal | Qt::AlignTop | Qt::TextShowMnemonic;
  const QRect area = CaptionRect();
  painter.setClipRect(area);
  // The letters stand on the box's colour, so the caption cuts the frame line.
  const QRect used = painter.fontMetrics().boundingRect(area, flags, caption);
  painter.fillRect(used, background);
  painter.setPen(font_color_);
  painter.drawText(area, flags, caption);
}

bool TPlusGroupBox::event(QEvent* event) {
  // The caption's accelerator neither moves the focus nor reaches anyone else.
  if (event->type() == QEvent::Shortcut) {
    event->accept();
    return true;
  }
  // The frame's top depends on the font and its extent on the size, so either change repaints
  // everything before the base handles the event.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::Resize) update();
  return QGroupBox::event(event);
}

void TPlusGroupBox::enterEvent(QEnterEvent* event) {
  QGroupBox::enterEvent(event);
  emit mouseEnter();
}

void TPlusGroupBox::leaveEvent(QEvent* event) {
  QGroupBox::leaveEvent(event);
  emit mouseLeave();
}

}  // namespace halvex::applet
