#include "settings_applet/module/cpl_applet.h"

#include "settings_applet/module/cpl_applet_abi.h"

namespace halvex::applet {

int32_t CplAppletDispatch(void* /*window*/, uint32_t message, intptr_t /*lparam1*/,
                          intptr_t /*lparam2*/) {
  switch (message) {
    case CPL_INIT:
      return 1;
    case CPL_GETCOUNT:
      return 1;
    default:
      return 0;
  }
}

}  // namespace halvex::applet
