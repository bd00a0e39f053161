// The QApplication of the settings applet's test programs: on the offscreen platform, made on
// first use and kept until the program ends. Call from the main thread before the first widget.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace halvex::testing {

inline void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "settings_applet_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the program ends
}

}  // namespace halvex::testing
