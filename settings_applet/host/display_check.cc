/*
 * Decides from environment variables alone whether Qt will find a display, and words the refusal
 * if it will not. MissingDisplay gives the answer before the application object exists;
 * UnreachableDisplay only builds the text for a display that is named but fails later.
 */
#include "settings_applet/host/display_check.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace halvex::applet {
namespace {

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether Qt's platform `name` (without its options) can start here.
bool PlatformCanStart(std::string_view name) {
  if (name == "xcb") return IsSet("DISPLAY");
  // A prefix test, so "wayland-egl" counts as Wayland too.
  if (name.rfind("wayland", 0) == 0) return IsSet("WAYLAND_DISPLAY");
  return !name.empty();  // offscreen, minimal, vnc, linuxfb, eglfs: no display server
}

}  // namespace

std::string MissingDisplay() {
  const char* platforms = std::getenv("QT_QPA_PLATFORM");
  if (platforms != nullptr && *platforms != '\0') {
    // "name:options;name:options": Qt tries them in order.
    std::string_view rest = platforms;
    while (!rest.empty()) {
      const std::string_view entry = rest.substr(0, rest.find(';'));
      // The step is capped at what is left because the last entry has no ';' after it.
      // "xcb:a;offscreen" gives "xcb:a", then "offscreen"; one entry that can start is enough.
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      if (PlatformCanStart(entry.substr(0, entry.find(':')))) return "";
    }
    return std::string("showing the applets needs a display, and the display of Qt's platform \"") +
           platforms +
           "\" is not set (DISPLAY for X, WAYLAND_DISPLAY for Wayland); --list lists the applets "
           "without one";
  }
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return "";
  return "showing the applets needs a display (X or Wayland), and neither DISPLAY nor "
         "WAYLAND_DISPLAY is set; --list lists the applets without one";
}

std::string UnreachableDisplay(const std::string& qt_says) {
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // Only variables with a value are named, joined like "DISPLAY=:1, WAYLAND_DISPLAY=wayland-0".
    if (!IsSet(variable)) continue;
    named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + std::getenv(variable);
  }
  return "showing the applets needs a display (X or Wayland), and the display named (" + named +
         ") cannot be reached" + (qt_says.empty() ? "" : " (" + qt_says + ")") +
         "; --list lists the applets without one";
}

}  // namespace halvex::applet
