// The message dialog of the settings applet: a standard box for a text, a kind and a set of
// buttons, its buttons and title captioned with the language texts, returning the modal result
// of the button pressed.
//
// Every message of the applet goes through MessageDlg. A test (or a program that cannot show
// boxes) installs a hook with SetMessageDlgHook; the hook then receives the request instead of
// a box being shown and its return value is the modal result.
//
// Threads: the GUI thread only.
#pragma once

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace halvex::applet {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a box, combined as bits.
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
};
using TMsgDlgButtons = unsigned;

// Modal results, with the numbers of the original platform (OK is 1, Cancel 2).
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// Button captions and box titles (language texts; the defaults are the built-in Russian ones).
struct TMessageDlgTexts {
  std::string vrstrOK = "OK";
  std::string vrstrCancel = "Отмена";
  std::string vrstrAbort = "Прервать";
  std::string vrstrRepeate = "Повторить";
  std::string vrstrIgnore = "Игнорировать";
  std::string vrstrYes = "Да";
  std::string vrstrNo = "Нет";
  std::string vrstrAll = "Все";
  std::string vrstrAllNo = "Все нет";
  std::string vrstrAllYes = "Все да";
  std::string vrstrWarning = "Предупреждение";
  std::string vrstrError = "Ошибка";
  std::string vrstrReport = "Сообщение";
  std::string vrstrconfirmation = "Подтверждение";

  // The title of a box of this kind.
  const std::string& TitleOf(TMsgDlgType type) const;
};

// What a box would show.
struct MessageDlgRequest {
  std::string text;
  std::string title;
  TMsgDlgType type = TMsgDlgType::mtInformation;
  TMsgDlgButtons buttons = mbOK;
};

using MessageDlgHook = std::function<int(const MessageDlgRequest& request)>;
// Replaces the boxes (an empty hook restores them). Returns the previous hook.
MessageDlgHook SetMessageDlgHook(MessageDlgHook hook);

// Shows the box modally over parent (may be null) and returns the modal result.
int MessageDlg(QWidget* parent, const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
               const TMessageDlgTexts& texts);

// Widens a box set up with its title, text and buttons so that a window's title bar shows the
// whole title beside its icon and buttons (a box is otherwise as narrow as its text).
void FitTitle(QMessageBox& box);

// Routes the shared units' boxes (common/message_box.h: MsgBox, StdMsgBox) to MessageDlg:
// error and notice kinds become error and information boxes, the confirm kinds confirmation
// boxes. `texts` gives the texts in force at the time of each box (the defaults when empty).
void InstallMessageBoxHook(std::function<TMessageDlgTexts()> texts = {});

}  // namespace halvex::applet
