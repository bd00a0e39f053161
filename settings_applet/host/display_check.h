// Whether the applets can be shown here, asked before Qt starts: Qt ends the process with an
// abort (exit 134) when it finds no display, or cannot reach the one named, which tells an
// administrator on a server nothing.
#pragma once

#include <string>

namespace halvex::applet {

// Empty when windows can be shown: QT_QPA_PLATFORM names a platform that needs no display
// server (offscreen, minimal, vnc, ...), or the display its X (xcb) or Wayland platform needs is
// set (DISPLAY, WAYLAND_DISPLAY; without QT_QPA_PLATFORM either will do). Otherwise the text
// for the administrator: what is missing, and that --list works without a display.
std::string MissingDisplay();

// The text for the administrator when the display that is named (DISPLAY, WAYLAND_DISPLAY)
// cannot be reached; `qt_says` is what Qt's platform said of it (may be empty).
std::string UnreachableDisplay(const std::string& qt_says);

}  // namespace halvex::applet
