// The control-panel applet interface: the entry point every applet library exports, the
// messages the control panel sends through it and the records it fills in. Shared by the
// applet library and the host program (which knows nothing else of the applet).
//
// Texts in the records are UTF-8, terminated; a name holds at most 31 characters and a
// description at most 63 (characters, not bytes), as the control panel shows them.
#pragma once

#include <cstdint>

namespace halvex::applet {

// Messages, in the order the control panel sends them.
enum CplMessage : uint32_t {
  CPL_INIT = 1,        // once after loading; 0 refuses the library
  CPL_GETCOUNT = 2,    // number of applets in the library
  CPL_INQUIRE = 3,     // lparam1 = applet index, lparam2 = CplInfo*
  CPL_SELECT = 4,      // lparam1 = applet index
  CPL_DBLCLK = 5,      // lparam1 = applet index, lparam2 = the applet's lData; opens it
  CPL_STOP = 6,        // lparam1 = applet index, lparam2 = lData; once per applet on closing
  CPL_EXIT = 7,        // once before unloading
  CPL_NEWINQUIRE = 8,  // lparam1 = applet index, lparam2 = NewCplInfo*
};

// Answer of CPL_INQUIRE: resource identifiers of icon, name and description (0 = none).
struct CplInfo {
  int32_t idIcon;
  int32_t idName;
  int32_t idInfo;
  intptr_t lData;
};

constexpr int kCplNameChars = 31;
constexpr int kCplInfoChars = 63;

// Answer of CPL_NEWINQUIRE. The host sets dwSize before the call.
struct NewCplInfo {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  intptr_t lData;
  void* hIcon;  // the applet's icon (a QIcon* owned by the library), or null
  char szName[kCplNameChars * 4 + 1];
  char szInfo[kCplInfoChars * 4 + 1];
  char szHelpFile[128];
};

// The exported entry point: extern "C" CplAppletProc CPlApplet. `window` is the host's
// window (a QWidget*), or null.
using CplAppletProc = int32_t (*)(void* window, uint32_t message, intptr_t lparam1,
                                  intptr_t lparam2);
constexpr const char kCplAppletSymbol[] = "CPlApplet";

}  // namespace halvex::applet
