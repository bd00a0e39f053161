// The control panel of the settings applets: it loads applet libraries, and lists their
// applets, opens one of them directly, or shows them in a window where a double-click opens
// one, as the Windows control panel does.
//
//   halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]
//
// Listing and opening directly show no window of the control panel's own: a message an applet
// raises while it is being loaded and asked for its name is then written to standard error
// instead of being shown (nobody looks at the control panel, and listing needs no display).
//
// Threads: the GUI thread only.
#pragma once

#include <string>
#include <vector>

namespace halvex::applet {

struct ControlPanelCommand {
  enum class Mode { kWindow, kList, kOpen, kHelp };
  Mode mode = Mode::kWindow;
  std::string open_name;               // kOpen: an applet's name or its number in the list
  std::vector<std::string> libraries;  // empty: the default library
  std::string error;                   // not empty: the command line is wrong, and why
};

// The command a command line gives (argv[0] is the program). An argument that is no option
// must name an existing file, a library.
ControlPanelCommand ParseControlPanelCommand(int argc, const char* const* argv);

// The usage text, one line.
const char* ControlPanelUsage();
// The help of --help: what the program is, its options and the environment it reads.
const char* ControlPanelHelp();

// Runs a command that is no help and no error. REQUIRES: an application object (for kList one
// on a platform that needs no display). Returns the exit code: 0 when everything went well;
// 1 when a library cannot be loaded (nothing is shown then), an applet reported an error while
// listed, the applet to open does not exist or reported an error.
int RunControlPanel(const ControlPanelCommand& command, const std::string& default_library);

}  // namespace halvex::applet
