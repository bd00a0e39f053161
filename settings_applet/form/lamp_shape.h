// TShape: a small filled circle that shows a colour (the lamps of the connection test).
//
// Threads: the GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

namespace halvex::applet {

class TShape : public QWidget {
  Q_OBJECT

 public:
  explicit TShape(QWidget* parent = nullptr);

  QColor BrushColor() const { return brush_color_; }
  // Stores the colour and schedules a repaint.
  void SetBrushColor(const QColor& color);

  QSize sizeHint() const override { return QSize(13, 13); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_color_;
};

}  // namespace halvex::applet
