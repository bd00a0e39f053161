// The shared units' message boxes.
//
// A shared unit that has something to tell the user (the schema rewriting of
// component_schema.h, while ShowOraErrors is on) calls MsgBox or StdMsgBox. The boxes themselves
// belong to the program with a user interface (the settings applet), which installs a hook;
// without one a box is dropped. Any thread; the hook runs on the caller's thread.
#pragma once

#include <functional>
#include <string>

namespace halvex {

// The standard captions of the kinds below (StdMsgBox).
inline constexpr char sCaptionConfirm[] = "Подтверждение";
inline constexpr char sCaptionNotice[] = "Извещение";
inline constexpr char sCaptionError[] = "Ошибка";

// The kind of a standard box.
enum MsgBoxKind { mbkConfirm = 0, mbkError = 1, mbkNotice = 2, mbkConfirmTop = 3 };

// Shows a box: for MsgBox with the caller's caption (standard false); for StdMsgBox with the
// kind's standard caption, which the hook supplies (standard true, caption empty).
using MessageBoxHook = std::function<void(const std::string& text, const std::string& caption,
                                          int kind, bool standard)>;
void SetMessageBoxHook(MessageBoxHook hook);
void MsgBox(const std::string& text, const std::string& caption, int kind);
void StdMsgBox(const std::string& text, int kind);

}  // namespace halvex
