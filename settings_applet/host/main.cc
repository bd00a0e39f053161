// halvex-control-panel: the control panel of the settings applets (control_panel.h). It loads
// applet libraries (by default Halvex_Export_Config.so beside the program), lists their applets
// and opens one on a double-click.
//
//   halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]
//
// --list prints "index<TAB>name<TAB>description" for every applet and ends, and needs no
// display; --open opens that applet at once (by its name or its number in the list) and ends
// when it is closed. A wrong command line is said on standard error and ends with 2; opening
// or showing the list without a display, or with one that cannot be reached, is said there too
// and ends with 1.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings_applet/host/control_panel.h"
#include "settings_applet/host/display_check.h"

namespace {

// While the application is made: what Qt's platform said, and the handler of Qt's messages
// before ours.
std::string platform_says;
QtMessageHandler earlier_handler = nullptr;

// Qt aborts the program when its platform cannot start on the display named (down, or not
// ours to use). While the application is made, that end is said as the administrator's text
// and the program ends with 1; what the platform says on its way is kept for that text.
void OnMessageWhileStarting(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "halvex-control-panel: %s\n",
                 halvex::applet::UnreachableDisplay(platform_says).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa")) {
    if (platform_says.empty()) platform_says = message.toStdString();
    return;
  }
  if (earlier_handler != nullptr) {
    earlier_handler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

std::string ProgramFolder() {
  char buffer[4096];
  ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (size <= 0) return "";
  std::string path(buffer, size);
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using halvex::applet::ControlPanelCommand;
  const ControlPanelCommand command = halvex::applet::ParseControlPanelCommand(argc, argv);
  if (!command.error.empty()) {
    std::fprintf(stderr, "halvex-control-panel: %s\n%s\n", command.error.c_str(),
                 halvex::applet::ControlPanelUsage());
    return 2;
  }
  if (command.mode == ControlPanelCommand::Mode::kHelp) {
    std::fputs(halvex::applet::ControlPanelHelp(), stdout);
    return 0;
  }
  // A listing shows nothing: it runs on the platform that needs no display. Anything else needs
  // one, which is asked before Qt would abort for the want of it.
  if (command.mode == ControlPanelCommand::Mode::kList) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else if (const std::string missing = halvex::applet::MissingDisplay(); !missing.empty()) {
    std::fprintf(stderr, "halvex-control-panel: %s\n", missing.c_str());
    return 1;
  }
  earlier_handler = qInstallMessageHandler(OnMessageWhileStarting);
  QApplication application(argc, argv);
  qInstallMessageHandler(earlier_handler);
  QApplication::setApplicationName("Control Panel");
  return halvex::applet::RunControlPanel(command, ProgramFolder() + "Halvex_Export_Config.so");
}
