#include "tests/settings_applet_controls/qt_test_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <memory>

namespace halvex::applet::testing {

void EnsureQtApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "settings_applet_controls_tests";
    static char* argv[] = {name, nullptr};
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    return new QApplication(argc, argv);  // lives as long as the process
  }();
  (void)app;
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
    if (clock->elapsed() < timeout_ms) QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

}  // namespace halvex::applet::testing
