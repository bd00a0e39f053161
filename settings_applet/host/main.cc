// halvex-control-panel: the control panel of the settings applets. It loads applet libraries
// (by default Halvex_Export_Config.so beside the program), lists their applets and opens one on
// a double-click, as the Windows control panel does.
//
//   halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]
//
// --list prints "index<TAB>name<TAB>description" for every applet and ends; --open opens that
// applet at once (by its name or its number in the list) and ends when it is closed.
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "settings_applet/host/applet_library.h"

namespace {

using halvex::applet::AppletLibrary;

std::string ProgramFolder() {
  char buffer[4096];
  ssize_t size = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (size <= 0) return "";
  std::string path(buffer, size);
  return path.substr(0, path.rfind('/') + 1);
}

struct Options {
  bool list = false;
  bool open = false;
  std::string open_name;
  std::vector<std::string> libraries;
};

int Usage() {
  std::fprintf(stderr, "usage: halvex-control-panel [--list] [--open NAME|INDEX] [LIBRARY...]\n");
  return 2;
}

// One applet of one library, as listed.
struct Listed {
  AppletLibrary* library;
  int index;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--list") {
      options.list = true;
    } else if (arg == "--open") {
      if (i + 1 >= argc) return Usage();
      options.open = true;
      options.open_name = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      options.libraries.push_back(arg);
    }
  }
  if (options.libraries.empty()) {
    options.libraries.push_back(ProgramFolder() + "Halvex_Export_Config.so");
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("Control Panel");
  QMainWindow window;
  window.setWindowTitle("Control Panel");

  std::vector<std::unique_ptr<AppletLibrary>> libraries;
  std::vector<Listed> listed;
  for (const std::string& path : options.libraries) {
    try {
      libraries.push_back(std::make_unique<AppletLibrary>(path, &window));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "halvex-control-panel: %s\n", e.what());
      continue;
    }
    for (const auto& entry : libraries.back()->applets()) {
      listed.push_back({libraries.back().get(), entry.index});
    }
  }

  if (options.list) {
    for (size_t i = 0; i < listed.size(); ++i) {
      const auto& entry = listed[i].library->applets()[listed[i].index];
      std::printf("%zu\t%s\t%s\n", i, entry.name.c_str(), entry.info.c_str());
    }
    return libraries.empty() ? 1 : 0;
  }

  if (options.open) {
    for (size_t i = 0; i < listed.size(); ++i) {
      const auto& entry = listed[i].library->applets()[listed[i].index];
      if (entry.name == options.open_name || std::to_string(i) == options.open_name) {
        return listed[i].library->Open(listed[i].index) == 0 ? 0 : 1;
      }
    }
    std::fprintf(stderr, "halvex-control-panel: no applet \"%s\"\n", options.open_name.c_str());
    return 1;
  }

  auto* list = new QListWidget(&window);
  for (const Listed& item : listed) {
    const auto& entry = item.library->applets()[item.index];
    auto* row = new QListWidgetItem(QString::fromStdString(entry.name), list);
    row->setToolTip(QString::fromStdString(entry.info));
    if (entry.icon != nullptr) row->setIcon(*static_cast<QIcon*>(entry.icon));
  }
  QObject::connect(list, &QListWidget::itemActivated, [&](QListWidgetItem* row) {
    const Listed& item = listed[list->row(row)];
    item.library->Open(item.index);
  });
  window.setCentralWidget(list);
  window.resize(480, 320);
  window.show();
  int result = application.exec();
  // The libraries are told to stop and are unloaded before the application object ends.
  libraries.clear();
  return result;
}
