/*
 * Drives one library through its single entry point, with each message going through Send. The
 * constructor initialises the library, asks for the count and then inquires about each applet; the
 * data value each applet gives is stored in applets_ and handed back by Open and the destructor.
 */
#include "settings_applet/host/applet_library.h"

#include <dlfcn.h>

#include <cstring>

namespace halvex::applet {

AppletLibrary::AppletLibrary(const std::string& path, void* window) : path_(path), window_(window) {
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in a later
  // call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw AppletLoadError("Cannot load " + path + ": " + (error ? error : "unknown error"));
  }
  proc_ = reinterpret_cast<CplAppletProc>(dlsym(handle_, kCplAppletSymbol));
  if (proc_ == nullptr) {
    // The destructor does not run when a constructor throws, so the failure paths from here on
    // close the handle themselves.
    dlclose(handle_);
    throw AppletLoadError(path + " is not a control-panel applet (no CPlApplet)");
  }
  if (Send(CPL_INIT, 0, 0) == 0) {
    dlclose(handle_);
    throw AppletLoadError(path + " refused to start");
  }
  int count = Send(CPL_GETCOUNT, 0, 0);
  for (int i = 0; i < count; ++i) {
    AppletEntry entry;
    entry.index = i;
    // The new inquiry carries the texts themselves; the old one only resource numbers, which
    // no applet of ours uses, so it is asked only to fetch lData when the new one is refused.
    NewCplInfo info;
    std::memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    if (Send(CPL_NEWINQUIRE, i, reinterpret_cast<intptr_t>(&info)) == 0) {
      entry.name = info.szName;
      entry.info = info.szInfo;
      entry.data = info.lData;
      entry.icon = info.hIcon;
    } else {
      CplInfo old_info{};
      Send(CPL_INQUIRE, i, reinterpret_cast<intptr_t>(&old_info));
      entry.data = old_info.lData;
    }
    applets_.push_back(entry);
  }
}

AppletLibrary::~AppletLibrary() {
  // The code that answers these messages lives in the library, so dlclose has to come last.
  for (const AppletEntry& entry : applets_) Send(CPL_STOP, entry.index, entry.data);
  Send(CPL_EXIT, 0, 0);
  dlclose(handle_);
}

int32_t AppletLibrary::Open(int index) {
  if (index < 0 || index >= static_cast<int>(applets_.size())) return 1;
  return Send(CPL_DBLCLK, index, applets_[index].data);
}

int32_t AppletLibrary::Send(uint32_t message, intptr_t lparam1, intptr_t lparam2) {
  return proc_(window_, message, lparam1, lparam2);
}

}  // namespace halvex::applet
