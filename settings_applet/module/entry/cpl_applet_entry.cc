// The one symbol the applet library exports.
#include "settings_applet/module/cpl_applet.h"

// The C name and default visibility let a host look the function up as kCplAppletSymbol;
// CplAppletDispatch turns the module's exceptions into the result 1.
extern "C" __attribute__((visibility("default"))) int32_t CPlApplet(void* window,
                                                                    uint32_t message,
                                                                    intptr_t lparam1,
                                                                    intptr_t lparam2) {
  return halvex::applet::CplAppletDispatch(window, message, lparam1, lparam2);
}
