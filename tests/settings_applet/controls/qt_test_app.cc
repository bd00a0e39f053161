#include "tests/settings_applet/controls/qt_test_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <memory>

#include "tests/settings_applet/support/qt_test_application.h"

namespace halvex::applet::testing {

void EnsureQtApplication() {
  static const bool made = [] {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    ::halvex::testing::EnsureQtApplication();
    return true;
  }();
  (void)made;
}

namespace {

// Looks for a modal window every 10 ms until one shows or the time is up. Each poll schedules
// the next with a fresh copy of its state, so nothing is left behind when polling ends.
void PollForModal(std::function<void(QWidget*)> act, std::shared_ptr<QElapsedTimer> clock,
                  int timeout_ms) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    act(modal);
    return;
  }
  if (clock->elapsed() < timeout_ms) {
    QTimer::singleShot(10, [act, clock, timeout_ms] { PollForModal(act, clock, timeout_ms); });
  }
}

}  // namespace

void OnNextModal(std::function<void(QWidget*)> act, int timeout_ms) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QTimer::singleShot(0, [act, clock, timeout_ms] { PollForModal(act, clock, timeout_ms); });
}

}  // namespace halvex::applet::testing
