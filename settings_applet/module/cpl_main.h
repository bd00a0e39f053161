// The globals of the applet library, one set per loaded library.
//
// Threads: the control panel's (GUI) thread only.
#pragma once

#include <string>

namespace halvex::applet {

class TamDCOMConfig;

// The language of the applet's texts: read from the setting CurrentLanguageId by the
// double-click, changed by the language choice of the form, written by SaveSettings.
extern int CurrentLanguageId;
// The caption of the settings form as the language texts set it.
extern std::string FormCaption;
// The applet module, created when the library is loaded.
extern TamDCOMConfig amDCOMConfig;

}  // namespace halvex::applet
