/*
 * Shows modal message boxes with replaceable titles and button captions and gives back the pressed
 * button as a modal result. MessageDlg and the callback registered by InstallMessageBoxHook each
 * fill a MessageDlgRequest and pass it to ShowBox, which hands it to the installed hook if there
 * is one and otherwise runs a QMessageBox. That hook is a single value shared by the whole process
 * and has no lock.
 */
#include "settings_applet/form/message_dlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <utility>

#include "common/message_box.h"

namespace halvex::applet {
namespace {

// A local static is built on first use, so the hook can be set even while other static objects are
// being initialised.
MessageDlgHook& Hook() {
  static MessageDlgHook hook;
  return hook;
}

struct ButtonMap {
  TMsgDlgBtn button;
  QMessageBox::StandardButton standard;
  TModalResult result;
  std::string TMessageDlgTexts::*caption;
};

// ShowBox finds the result by the standard button, so no two rows may share one: mbAll takes
// YesToAll, and mbYesToAll therefore uses SaveAll. The caption replaces Qt's own text, so that
// choice does not show.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes, &TMessageDlgTexts::vrstrYes},
    {mbNo, QMessageBox::No, mrNo, &TMessageDlgTexts::vrstrNo},
    {mbOK, QMessageBox::Ok, mrOk, &TMessageDlgTexts::vrstrOK},
    {mbCancel, QMessageBox::Cancel, mrCancel, &TMessageDlgTexts::vrstrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort, &TMessageDlgTexts::vrstrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry, &TMessageDlgTexts::vrstrRepeate},
    {mbIgnore, QMessageBox::Ignore, mrIgnore, &TMessageDlgTexts::vrstrIgnore},
    {mbAll, QMessageBox::YesToAll, mrAll, &TMessageDlgTexts::vrstrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll, &TMessageDlgTexts::vrstrAllNo},
    {mbYesToAll, QMessageBox::SaveAll, mrYesToAll, &TMessageDlgTexts::vrstrAllYes},
};

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

int ShowBox(QWidget* parent, const MessageDlgRequest& request, const TMessageDlgTexts& texts) {
  // A hook replaces the box entirely, and its return value is passed on unchecked.
  if (Hook()) return Hook()(request);
  QMessageBox box(IconOf(request.type), QString::fromStdString(request.title),
                  QString::fromStdString(request.text), QMessageBox::NoButton, parent);
  for (const ButtonMap& map : kButtons) {
    // The request holds a set of bits: mbOK | mbCancel lets exactly two rows through.
    if ((request.buttons & map.button) == 0) continue;
    QPushButton* button = box.addButton(map.standard);
    button->setText(QString::fromStdString(texts.*map.caption));
  }
  FitTitle(box);
  const int pressed = box.exec();
  for (const ButtonMap& map : kButtons) {
    if (pressed == map.standard) return map.result;
  }
  // The box was closed without a button (Escape with no Cancel button).
  return mrCancel;
}

}  // namespace

const std::string& TMessageDlgTexts::TitleOf(TMsgDlgType type) const {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return vrstrWarning;
    case TMsgDlgType::mtError:
      return vrstrError;
    case TMsgDlgType::mtConfirmation:
      return vrstrconfirmation;
    case TMsgDlgType::mtInformation:
    case TMsgDlgType::mtCustom:
      break;
  }
  // Information and custom boxes share the report title.
  return vrstrReport;
}

// Widens the box to its title, since the layout by itself considers only the contents. With a bold
// line height of 15 pixels, 8 * 15 = 120 pixels are added to the title's width.
void FitTitle(QMessageBox& box) {
  // Title bars draw the title in a bold face, beside the window's icon and its buttons: about
  // eight lines' height of room at either side.
  constexpr int kTitleBarDecorationLines = 8;
  QFont font = box.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int wanted =
      metrics.horizontalAdvance(box.windowTitle()) + kTitleBarDecorationLines * metrics.height();
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  // The spacer has no height and spans all columns of a new last row, so it sets a minimum width
  // without moving the contents.
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// Returns the previous hook so that a caller can put it back; an empty hook brings the real boxes
// back.
MessageDlgHook SetMessageDlgHook(MessageDlgHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

int MessageDlg(QWidget* parent, const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
               const TMessageDlgTexts& texts) {
  MessageDlgRequest request;
  request.text = text;
  request.title = texts.TitleOf(type);
  request.type = type;
  request.buttons = buttons;
  return ShowBox(parent, request, texts);
}

void InstallMessageBoxHook(std::function<TMessageDlgTexts()> texts_now) {
  SetMessageBoxHook(
      [texts_now](const std::string& text, const std::string& caption, int kind, bool standard) {
        // The texts are fetched for each message, so a language change applies to the next box;
        // without a supplier the built-in defaults serve.
        const TMessageDlgTexts texts = texts_now ? texts_now() : TMessageDlgTexts();
        TMsgDlgType type = TMsgDlgType::mtInformation;
        TMsgDlgButtons buttons = mbOK;
        if (kind == mbkError) {
          type = TMsgDlgType::mtError;
        } else if (kind == mbkConfirm || kind == mbkConfirmTop) {
          type = TMsgDlgType::mtConfirmation;
          buttons = mbOK | mbCancel;
        }
        MessageDlgRequest request;
        request.text = text;
        // A standard message takes its title from the type, and the caption passed in is ignored.
        request.title = standard ? texts.TitleOf(type) : caption;
        request.type = type;
        request.buttons = buttons;
        // With no active window the parent is null and the box stands on its own.
        ShowBox(QApplication::activeWindow(), request, texts);
      });
}

}  // namespace halvex::applet
