/*
 * Makes the Qt application once per program with Russian as the default locale, and hands the next
 * modal window to a callback by polling from the event loop, which keeps running while a dialog
 * blocks its caller.
 */
#include "tests/settings_applet_controls/qt_test_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <memory>

#include "tests/settings_applet_support/qt_test_application.h"

namespace halvex::applet::testing {

void EnsureQtApplication() {
  static const bool made = [] {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    ::halvex::testing::EnsureQtApplication();
    return true;
  }();
  (void)made;
}

void OnNextModal(std::function<void(QWidget*)> act, int timeout_ms) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [act, clock, poll, timeout_ms] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      act(modal);
      return;
    }
    // Once the time is up polling just ends, without calling `act`.
    if (clock->elapsed() < timeout_ms) QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

}  // namespace halvex::applet::testing
