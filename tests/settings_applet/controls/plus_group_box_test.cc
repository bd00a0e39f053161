/*
 * Checks the group box's starting look, the limits on its border width and offsets, the gap its
 * caption leaves in the frame, and that the caption's accelerator key is ignored. The drawing test
 * grabs the widget into an image and reads single pixels, while the accelerator test needs a real
 * active window with one edit field outside the box and one inside.
 */
#include "settings_applet/controls/plus_group_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

class PlusGroupBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureQtApplication(); }
};

TEST_F(PlusGroupBoxTest, NewBoxHasTheDesignedLook) {
  TPlusGroupBox box;
  EXPECT_EQ(box.size(), QSize(185, 105));
  EXPECT_EQ(box.BorderWidth(), 1);
  EXPECT_EQ(box.BorderColor(), QColor(175, 175, 180));
  EXPECT_EQ(box.CaptionOffset(), 10);
  EXPECT_EQ(box.CornersOffset(), 10);
  EXPECT_EQ(box.Alignment(), taLeftJustify);
  EXPECT_EQ(box.FontColor(), QColor(0, 83, 208));
}

TEST_F(PlusGroupBoxTest, WidthsAndOffsetsAreClamped) {
  struct Case {
    int value, border_width, offset;
  };
  // The border width is held to 1..10 and both offsets to 1..30. The values sit on and just past
  // each limit: 11 becomes a width of 10 but stays 11 as an offset, and 31 becomes 30.
  const Case cases[] = {{-5, 1, 1},   {0, 1, 1},    {1, 1, 1},    {7, 7, 7},    {10, 10, 10},
                        {11, 10, 11}, {30, 10, 30}, {31, 10, 30}, {500, 10, 30}};
  for (const Case& c : cases) {
    TPlusGroupBox box;
    box.SetBorderWidth(c.value);
    box.SetCaptionOffset(c.value);
    box.SetCornersOffset(c.value);
    EXPECT_EQ(box.BorderWidth(), c.border_width) << c.value;
    EXPECT_EQ(box.CaptionOffset(), c.offset) << c.value;
    EXPECT_EQ(box.CornersOffset(), c.offset) << c.value;
  }
}

TEST_F(PlusGroupBoxTest, CaptionCutsTheFrameLine) {
  TPlusGroupBox box("Caption");
  box.resize(200, 80);
  // Red is used neither by the white background nor by the blue caption, so a red pixel can only
  // be the frame.
  box.SetBorderColor(QColor(255, 0, 0));
  QPalette palette = box.palette();
  palette.setColor(QPalette::Window, Qt::white);
  box.setPalette(palette);
  box.setAutoFillBackground(true);
  const QImage image = box.grab().toImage();
  const int y = box.FrameTop();
  // Beyond the caption the top line is drawn in the border colour...
  EXPECT_EQ(image.pixelColor(170, y), QColor(255, 0, 0));
  // ...where the caption stands it is not.
  const int text_width = box.fontMetrics().horizontalAdvance("Caption");
  // One pixel is left out at each end of the caption, so the test does not depend on exactly where
  // the gap starts and stops.
  for (int x = box.CaptionOffset() + 1; x < box.CaptionOffset() + text_width - 1; ++x) {
    EXPECT_NE(image.pixelColor(x, y), QColor(255, 0, 0)) << "x " << x;
  }
  // The bottom line is whole.
  EXPECT_EQ(image.pixelColor(100, box.height() - 1), QColor(255, 0, 0));
}

TEST_F(PlusGroupBoxTest, CaptionAcceleratorDoesNothing) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* outside = new QLineEdit(&window);
  auto* box = new TPlusGroupBox("&Group", &window);
  auto* inner_layout = new QVBoxLayout(box);
  // A plain QGroupBox would take Alt+G from "&Group" and pass the focus to a child. This field
  // gives the focus somewhere to go, so a move would be noticed.
  auto* inside = new QLineEdit(box);
  inner_layout->addWidget(inside);
  layout->addWidget(outside);
  layout->addWidget(box);
  window.show();
  // Focus and shortcuts work only in the active window; without this the key press below would
  // prove nothing.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  outside->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(outside->hasFocus());

  QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_TRUE(outside->hasFocus());
  EXPECT_FALSE(inside->hasFocus());
  // The key must not end up as typed text in the focused field either.
  EXPECT_TRUE(outside->text().isEmpty());
}

}  // namespace
}  // namespace halvex::applet
