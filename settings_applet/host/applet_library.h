// One control-panel applet library as the control panel drives it: loaded with dlopen, its
// CPlApplet initialised, asked for its applets' names and descriptions, told of double-clicks,
// and stopped and unloaded at the end (CPL_STOP for each applet, CPL_EXIT, dlclose).
//
// Threads: the GUI thread only; not copyable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings_applet/module/cpl_applet_abi.h"

namespace halvex::applet {

class AppletLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AppletEntry {
  int index = 0;
  std::string name;
  std::string info;
  intptr_t data = 0;     // lData of the inquiry, passed back with the double-click
  void* icon = nullptr;  // a QIcon* owned by the library, or null
};

class AppletLibrary {
 public:
  // Loads the library, finds CPlApplet, sends CPL_INIT (0 refuses the library), CPL_GETCOUNT
  // and the inquiries. Throws AppletLoadError.
  AppletLibrary(const std::string& path, void* window);
  ~AppletLibrary();
  AppletLibrary(const AppletLibrary&) = delete;
  AppletLibrary& operator=(const AppletLibrary&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<AppletEntry>& applets() const { return applets_; }
  // Opens applet `index` (CPL_DBLCLK); returns CPlApplet's answer (0 = handled).
  int32_t Open(int index);

 private:
  int32_t Send(uint32_t message, intptr_t lparam1, intptr_t lparam2);

  std::string path_;
  void* window_;
  void* handle_ = nullptr;
  CplAppletProc proc_ = nullptr;
  std::vector<AppletEntry> applets_;
};

}  // namespace halvex::applet
