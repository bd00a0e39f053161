// TPlusGroupBox: a group box with a rounded frame whose caption is set into the frame line.
//
// Painted by the box itself (no style frame): the frame is a rounded rectangle in BorderColor,
// BorderWidth wide, starting half a text line below the top; the caption is drawn at
// CaptionOffset from the edge on the box's background, cutting the frame. The accelerator of
// the caption does nothing and is not passed on. Lives on the GUI thread.
#pragma once

#include <QColor>
#include <QGroupBox>

namespace halvex::applet {

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

class TPlusGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TPlusGroupBox(QWidget* parent = nullptr);
  explicit TPlusGroupBox(const QString& caption, QWidget* parent = nullptr);

  TAlignment Alignment() const { return FAlignment; }
  QColor BorderColor() const { return FBorderColor; }
  int BorderWidth() const { return FBorderWidth; }
  int CaptionOffset() const { return FCaptionOffset; }
  int CornersOffset() const { return FCornersOffset; }
  // The caption's colour (the box's own; children keep theirs).
  QColor FontColor() const { return font_color_; }
  void SetFontColor(const QColor& value);

  // Each stores a changed value and repaints. Widths and offsets are clamped: BorderWidth to
  // 1..10, CaptionOffset and CornersOffset to 1..30.
  void SetAlignment(TAlignment value);
  void SetBorderColor(const QColor& value);
  void SetBorderWidth(int value);
  void SetCaptionOffset(int value);
  void SetCornersOffset(int value);

  // The caption's rectangle: left CaptionOffset, top 0, right width - CaptionOffset, bottom
  // height - BorderWidth.
  QRect CaptionRect() const;
  // The top of the frame line: half the height of "W" in the box's font, rounded down.
  int FrameTop() const;

  QSize sizeHint() const override;

 signals:
  void mouseEnter();
  void mouseLeave();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Init();

  int FBorderWidth = 1;
  QColor FBorderColor{175, 175, 180};
  int FCornersOffset = 10;
  int FCaptionOffset = 10;
  TAlignment FAlignment = taLeftJustify;
  QColor font_color_{0, 83, 208};
};

}  // namespace halvex::applet
