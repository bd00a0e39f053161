/*
 * Draws a fixed 13 by 13 pixel lamp that repaints when its colour is set.
 */
#include "settings_applet/form/lamp_shape.h"

#include <QPainter>

namespace halvex::applet {

TShape::TShape(QWidget* parent) : QWidget(parent) { setFixedSize(13, 13); }

void TShape::SetBrushColor(const QColor& color) {
  brush_color_ = color;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_color_);
  // Shrunk to 12 by 12 so the outline's right and bottom edges stay inside.
  painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

}  // namespace halvex::applet
