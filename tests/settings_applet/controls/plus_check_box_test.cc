/*
 * Pins down how the check box moves between its three states, which signals each kind of input
 * sends, and how its face and focus rectangle come out. The fixture shows a real 160 by 17 box and
 * attaches spies to clicked, mouseDown and mouseUp; the tests then drive it by setters, mouse or
 * keyboard and compare the state with the signal counts. The counts add up: a state change gives
 * one click, and so does the release of a key or mouse button, whether or not it toggles.
 */
#include "settings_applet/controls/plus_check_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "tests/settings_applet/controls/qt_test_app.h"

namespace halvex::applet {
namespace {

class PlusCheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQtApplication();
    box_ = std::make_unique<TPlusCheckBox>("Use authentication");
    box_->resize(160, 17);
    box_->show();
    QApplication::setActiveWindow(box_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box_.get()));
    // The spies are attached last, so signals sent while the box is set up and shown are not
    // counted.
    clicks_ = std::make_unique<QSignalSpy>(box_.get(), &QAbstractButton::clicked);
    downs_ = std::make_unique<QSignalSpy>(box_.get(), &TPlusCheckBox::mouseDown);
    ups_ = std::make_unique<QSignalSpy>(box_.get(), &TPlusCheckBox::mouseUp);
  }

  QPoint Box() const { return box_->BoxRect().center(); }

  std::unique_ptr<TPlusCheckBox> box_;
  std::unique_ptr<QSignalSpy> clicks_, downs_, ups_;
};

TEST_F(PlusCheckBoxTest, ToggleFollowsTheStateMachine) {
  struct Case {
    TPlusCheckBoxState from;
    bool allow_grayed;
    TPlusCheckBoxState to;
  };
  // Without the grayed state the box alternates between unchecked and checked. With it the round
  // is unchecked, grayed, checked, unchecked. A box that is already grayed goes to checked either
  // way.
  const Case cases[] = {
      {cbUnchecked, false, cbChecked}, {cbUnchecked, true, cbGrayed},
      {cbChecked, false, cbUnchecked}, {cbChecked, true, cbUnchecked},
      {cbGrayed, false, cbChecked},    {cbGrayed, true, cbChecked},
  };
  for (const Case& c : cases) {
    TPlusCheckBox box;
    box.SetAllowGrayed(c.allow_grayed);
    box.SetState(c.from);
    box.Toggle();
    EXPECT_EQ(box.State(), c.to) << c.from << " grayed " << c.allow_grayed;
  }
}

TEST_F(PlusCheckBoxTest, SettingFromCodeClicksOnlyOnAChange) {
  box_->SetChecked(true);
  EXPECT_EQ(box_->State(), cbChecked);
  EXPECT_TRUE(box_->isChecked());
  EXPECT_EQ(clicks_->count(), 1);
  // Setting the state the box already has sends nothing, so the count stays at 1.
  box_->SetChecked(true);
  EXPECT_EQ(clicks_->count(), 1);
  box_->SetState(cbGrayed);
  EXPECT_EQ(box_->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(clicks_->count(), 2);
  // Qt's own setter goes the same way.
  box_->setChecked(false);
  EXPECT_EQ(box_->State(), cbUnchecked);
  EXPECT_EQ(clicks_->count(), 3);
}

TEST_F(PlusCheckBoxTest, LeftClickTogglesAndClicksTwice) {
  QTest::mouseClick(box_.get(), Qt::LeftButton, Qt::NoModifier, Box());
  EXPECT_EQ(box_->State(), cbChecked);
  // One click comes from the change to checked and one from the release. The right click in the
  // next test shows the second kind alone.
  EXPECT_EQ(clicks_->count(), 2);
  EXPECT_EQ(downs_->count(), 1);
  EXPECT_EQ(ups_->count(), 1);
  EXPECT_TRUE(box_->hasFocus());
  EXPECT_FALSE(box_->Pressed());
}

TEST_F(PlusCheckBoxTest, RightClickClicksOnceAndDoesNotToggle) {
  QTest::mouseClick(box_.get(), Qt::RightButton, Qt::NoModifier, Box());
  EXPECT_EQ(box_->State(), cbUnchecked);
  EXPECT_EQ(downs_->count(), 1);
  EXPECT_EQ(ups_->count(), 1);
  EXPECT_EQ(clicks_->count(), 1);
}

TEST_F(PlusCheckBoxTest, ReleaseOutsideStillToggles) {
  QTest::mousePress(box_.get(), Qt::LeftButton, Qt::NoModifier, Box());
  EXPECT_TRUE(box_->Pressed());
  // The point (500, 300) lies far outside the 160 by 17 box, yet the release completes the toggle
  // because the press began inside.
  QTest::mouseRelease(box_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
  EXPECT_EQ(box_->State(), cbChecked);
}

TEST_F(PlusCheckBoxTest, SpaceBarTogglesOnRelease) {
  // The press only marks the box as pressed; the state waits for the release.
  QTest::keyPress(box_.get(), Qt::Key_Space);
  EXPECT_TRUE(box_->Pressed());
  EXPECT_EQ(box_->State(), cbUnchecked);
  QTest::keyRelease(box_.get(), Qt::Key_Space);
  EXPECT_EQ(box_->State(), cbChecked);
  EXPECT_EQ(clicks_->count(), 2);
}

TEST_F(PlusCheckBoxTest, ShiftSpaceDoesNotPress) {
  QTest::keyPress(box_.get(), Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_FALSE(box_->Pressed());
  QTest::keyRelease(box_.get(), Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(box_->State(), cbUnchecked);
}

TEST_F(PlusCheckBoxTest, EveryKeyReleaseClicks) {
  // No press came before this release and the key is not the space bar, so the single click is the
  // release's own.
  QTest::keyRelease(box_.get(), Qt::Key_A);
  EXPECT_EQ(box_->State(), cbUnchecked);
  EXPECT_EQ(clicks_->count(), 1);
}

TEST_F(PlusCheckBoxTest, NeverGrayedByClickingUnlessAllowed) {
  for (int i = 0; i < 4; ++i) {
    QTest::mouseClick(box_.get(), Qt::LeftButton, Qt::NoModifier, Box());
    EXPECT_NE(box_->State(), cbGrayed);
  }
  // Code may set the grayed state even while it is not allowed for the user; the next click then
  // leads out of it to checked.
  box_->SetState(cbGrayed);
  QTest::mouseClick(box_.get(), Qt::LeftButton, Qt::NoModifier, Box());
  EXPECT_EQ(box_->State(), cbChecked);

  box_->SetAllowGrayed(true);
  box_->SetState(cbUnchecked);
  QTest::mouseClick(box_.get(), Qt::LeftButton, Qt::NoModifier, Box());
  EXPECT_EQ(box_->State(), cbGrayed);
}

TEST_F(PlusCheckBoxTest, DisabledBoxShowsTheGreyFace) {
  const QPoint inside = box_->BoxRect().topLeft() + QPoint(1, 1);
  // The enabled colour has to be grabbed before the box is disabled. It is compared at the end to
  // prove that the grey really comes from disabling.
  const QColor enabled_face = box_->grab().toImage().pixelColor(inside);
  box_->setEnabled(false);
  const QImage disabled = box_->grab().toImage();
  EXPECT_EQ(disabled.pixelColor(inside), QColor(240, 240, 240));
  EXPECT_NE(enabled_face, QColor(240, 240, 240));
}

TEST_F(PlusCheckBoxTest, FocusRectangleFollowsTheTable) {
  struct Case {
    TAlignment alignment;
    int w, h, tw, th, t;
    QRect expected;  // left, top, width, height
  };
  // The rectangle is passed in by reference, so a case that failed to fill it would show up as
  // these odd values.
  const QRect kept(7, 7, 3, 3);
  // With room, the width is the caption's 50 plus 2 for taLeftJustify or plus 4 for
  // taRightJustify. Without it, the rectangle takes what 17 pixels leave of the control: 40 - 17 =
  // 23, and 60 - 17 = 43.
  const Case cases[] = {
      // Room for the caption: around it.
      {taLeftJustify, 100, 17, 50, 13, 2, QRect(17, 1, 52, 14)},
      {taRightJustify, 100, 17, 50, 13, 2, QRect(0, 1, 54, 14)},
      // Neither wide nor high enough.
      {taLeftJustify, 40, 10, 50, 13, 0, QRect(17, 0, 23, 10)},
      {taRightJustify, 40, 10, 50, 13, 0, QRect(0, 0, 23, 10)},
      // Too narrow only.
      {taLeftJustify, 60, 40, 50, 13, 13, QRect(17, 13, 43, 13)},
      // Too low only.
      {taLeftJustify, 100, 14, 50, 13, 1, QRect(17, 0, 52, 14)},
  };
  for (const Case& c : cases) {
    QRect rect = kept;
    TPlusCheckBox::FocusRectFor(c.alignment, c.w, c.h, c.tw, c.th, c.t, rect);
    EXPECT_EQ(rect, c.expected) << c.alignment << " " << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace halvex::applet
