/*
 * Turns a command line into a ControlPanelCommand and carries it out. The libraries are loaded
 * first, in the order given, and their applets are joined into one flat list, whose positions are
 * the numbers that --list prints and --open accepts. The run then prints that list, opens one
 * applet from it, or shows a window with one row per entry in the same order.
 */
#include "settings_applet/host/control_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "settings_applet/host/applet_library.h"

namespace halvex::applet {
namespace {

// One applet of one library, as listed.
struct Listed {
  // Owned by the libraries vector of RunControlPanel. The pointer survives growth of that vector,
  // because the objects are held through unique_ptr and do not move.
  AppletLibrary* library;
  // The position within its own library, not in the joined list: after a library with two applets,
  // the first applet of the next one is number 2 in the list but 0 here.
  int index;
};

// While it lives, every message box that opens is written to standard error and answered
// with its first button instead of waiting for someone to answer it.
class BoxesToStandardError : public QObject {
 public:
  // Needs the application object to exist. A filter installed on it sees the events of all objects
  // in the GUI thread, so boxes created inside a loaded library are caught too.
  BoxesToStandardError() { qApp->installEventFilter(this); }
  ~BoxesToStandardError() override { qApp->removeEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(object);
    if (box != nullptr && event->type() == QEvent::Show) {
      ++count_;
      std::fprintf(stderr, "halvex-control-panel: %s: %s\n",
                   box->windowTitle().toLocal8Bit().constData(),
                   box->text().toLocal8Bit().constData());
      // Answered once its own event loop runs.
      QTimer::singleShot(0, box, [box] {
        // The box is the context object of the timer, so this does not run if the box is destroyed
        // first.
        const QList<QAbstractButton*> buttons = box->buttons();
        if (buttons.isEmpty()) {
          // With no button to click, the box is closed directly; otherwise its modal loop would
          // have nothing to end it.
          box->done(0);
        } else {
          buttons.front()->click();
        }
      });
    }
    // The event is only observed: the box still receives it and opens as usual.
    return false;
  }

 private:
  int count_ = 0;
};

}  // namespace

const char* ControlPanelUsage() {
  return "usage: halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]";
}

const char* ControlPanelHelp() {
  return "halvex-control-panel: the control panel of the Halvex settings applets. It loads the\n"
         "applet library Halvex_Export_Config.so beside the program (or the libraries named)\n"
         "and shows their applets in a window, where a double-click opens one.\n"
         "\n"
         "Usage: halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]\n"
         "  --list             print \"index<TAB>name<TAB>description\" for every applet, then\n"
         "                     end; needs no display\n"
         "  --open NAME|INDEX  open that applet at once (by its name or its number in the\n"
         "                     list) and end when it is closed\n"
         "  --help, -h         show this text\n"
         "  LIBRARY            an applet library to load instead of the default one\n"
         "Opening needs a display (X or Wayland). Exit code 0 when everything went well; 1 when\n"
         "there is no display or it cannot be reached, a library cannot be loaded, an applet\n"
         "reported an error or the applet to open does not exist; 2 for a wrong command line.\n"
         "\n"
         "Environment:\n"
         "  HALVEX_REGISTRY      the registry store (default /var/lib/halvex/registry.db)\n"
         "  HALVEX_LANGUAGE_DIR  the folder of the applet's language files\n"
         "                       (default /usr/share/halvex)\n"
         "  HALVEX_RUN_DIR       the folder of the services' control sockets\n"
         "                       (default /run/halvex)\n"
         "  HALVEX_ENVIRONMENT   the environment file of the services the applet starts\n"
         "                       (default /etc/halvex/environment)\n"
         "  PGSERVICEFILE        the libpq connection service file of the database test\n";
}

// The first error ends the reading and leaves the mode reached so far in place, so error has to be
// looked at before mode. When both --list and --open are given, the later one decides the mode.
ControlPanelCommand ParseControlPanelCommand(int argc, const char* const* argv) {
  ControlPanelCommand command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      command.mode = ControlPanelCommand::Mode::kList;
    } else if (arg == "--open") {
      if (i + 1 >= argc) {
        command.error = "--open needs the name or number of an applet";
        return command;
      }
      command.mode = ControlPanelCommand::Mode::kOpen;
      // Takes the next argument whatever it looks like, so "--open --list" asks for an applet
      // named "--list". The increment keeps the loop from reading that argument again.
      command.open_name = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      command.mode = ControlPanelCommand::Mode::kHelp;
      // Arguments after the help option are not examined, so an error among them goes unreported.
      return command;
    } else if (!arg.empty() && arg[0] == '-') {
      command.error = "unknown option " + arg;
      return command;
    } else if (!std::filesystem::is_regular_file(arg)) {
      command.error = "unknown argument " + arg + " (no option, and no applet library)";
      return command;
    } else {
      command.libraries.push_back(arg);
    }
  }
  return command;
}

int RunControlPanel(const ControlPanelCommand& command, const std::string& default_library) {
  using Mode = ControlPanelCommand::Mode;
  std::vector<std::string> paths = command.libraries;
  if (paths.empty()) paths.push_back(default_library);

  QMainWindow window;
  window.setWindowTitle("Control Panel");
  // Declared after the window, so that on an early return the libraries, which were given its
  // address, are unloaded while it still exists.
  std::vector<std::unique_ptr<AppletLibrary>> libraries;
  std::vector<Listed> listed;
  int reported = 0;
  {
    std::unique_ptr<BoxesToStandardError> boxes;
    // The filter lasts for this block only. An applet opened later by --open therefore shows its
    // boxes normally and waits for the user's answer.
    if (command.mode != Mode::kWindow) boxes = std::make_unique<BoxesToStandardError>();
    for (const std::string& path : paths) {
      try {
        libraries.push_back(std::make_unique<AppletLibrary>(path, &window));
      } catch (const std::exception& e) {
        // A library that cannot be loaded is a wrong command line or a broken installation:
        // said, and nothing shown.
        std::fprintf(stderr, "halvex-control-panel: %s\n", e.what());
        return 1;
      }
      for (const AppletEntry& entry : libraries.back()->applets()) {
        listed.push_back({libraries.back().get(), entry.index});
      }
    }
    if (boxes) reported = boxes->count();
  }

  if (command.mode == Mode::kList) {
    for (size_t i = 0; i < listed.size(); ++i) {
      // An entry's index equals its position in applets(), because AppletLibrary adds one entry
      // per number from 0 up.
      const AppletEntry& entry = listed[i].library->applets()[listed[i].index];
      std::printf("%zu\t%s\t%s\n", i, entry.name.c_str(), entry.info.c_str());
    }
    std::fflush(stdout);
    // A box raised while the libraries loaded makes the exit code 1, even though the list was
    // printed in full.
    return reported == 0 ? 0 : 1;
  }

  if (command.mode == Mode::kOpen) {
    for (size_t i = 0; i < listed.size(); ++i) {
      const AppletEntry& entry = listed[i].library->applets()[listed[i].index];
      // The first entry that matches by either name or number wins, so an applet named "1" at
      // position 0 is chosen before the one at position 1. The number is compared as text, so "01"
      // does not match 1.
      if (entry.name == command.open_name || std::to_string(i) == command.open_name) {
        return listed[i].library->Open(listed[i].index) == 0 ? 0 : 1;
      }
    }
    std::fprintf(stderr, "halvex-control-panel: no applet \"%s\"\n", command.open_name.c_str());
    return 1;
  }

  auto* list = new QListWidget(&window);
  for (const Listed& item : listed) {
    const AppletEntry& entry = item.library->applets()[item.index];
    auto* row = new QListWidgetItem(QString::fromStdString(entry.name), list);
    row->setToolTip(QString::fromStdString(entry.info));
    if (entry.icon != nullptr) row->setIcon(*static_cast<QIcon*>(entry.icon));
  }
  // The handler captures locals by reference, which holds because the event loop runs inside this
  // function. Rows were added in the order of listed and are not sorted, so a row number is also
  // an index into it.
  QObject::connect(list, &QListWidget::itemActivated, [&](QListWidgetItem* row) {
    const Listed& item = listed[list->row(row)];
    item.library->Open(item.index);
  });
  window.setCentralWidget(list);
  window.resize(480, 320);
  window.show();
  const int result = QApplication::exec();
  // The libraries are told to stop and are unloaded before the window and the application
  // object end.
  libraries.clear();
  return result;
}

}  // namespace halvex::applet
