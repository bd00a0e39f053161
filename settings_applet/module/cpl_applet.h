// The applet library's answer to the control panel: the framework part that receives the
// messages of CPlApplet and forwards them to the applet module amDCOMConfig.
//
// Threads: the control panel's (GUI) thread only.
#pragma once

#include <cstdint>
#include <exception>

class QWidget;

namespace halvex::applet {

// The framework's error box: the error's kind as its title, its text, an OK button; centred over
// `parent` (the settings form when the error ended its dialog), else over the screen. A value
// stored with another type than its setting's (EWrongValueType) is said in the language of the
// stored CurrentLanguageId instead, under that language's error title.
void ShowAppletError(QWidget* parent, const std::exception& error);

// Handles one control-panel message. An error raised by the module is shown in an error
// box (its kind and text) and gives 1; an abort error gives 1 without a box.
int32_t CplAppletDispatch(void* window, uint32_t message, intptr_t lparam1, intptr_t lparam2);

}  // namespace halvex::applet
