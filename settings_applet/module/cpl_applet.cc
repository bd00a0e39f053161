#include "settings_applet/module/cpl_applet.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QStyle>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "settings_applet/form/message_dlg.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/language/qt_translations.h"
#include "settings_applet/module/am_dcom_config.h"
#include "settings_applet/module/cpl_applet_abi.h"
#include "settings_applet/module/cpl_main.h"
#include "settings_applet/module/value_type_check.h"

namespace halvex::applet {
namespace {

// The application object the library made itself when its host had none.
std::unique_ptr<QApplication>& OwnApplication() {
  static std::unique_ptr<QApplication> application;
  return application;
}

// The applet's icon, handed to the control panel with the inquiry; the library keeps it.
std::unique_ptr<QIcon>& AppletIcon() {
  static std::unique_ptr<QIcon> icon;
  return icon;
}

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "Halvex_Export_Config";
  static char* argv[] = {name, nullptr};
  OwnApplication() = std::make_unique<QApplication>(argc, argv);
}

// Copies at most max_chars characters of UTF-8 text into a terminated buffer of `size` bytes,
// never splitting a character.
void CopyText(const std::string& text, int max_chars, char* buffer, size_t size) {
  size_t end = 0;
  int chars = 0;
  while (end < text.size() && chars < max_chars) {
    size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (next >= size) break;
    end = next;
    ++chars;
  }
  std::memcpy(buffer, text.data(), end);
  buffer[end] = '\0';
}

void ShowErrorBox(QWidget* parent, const std::string& kind, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(kind), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  FitTitle(box);
  box.exec();
}

// The control panel's window as the parent of a box: a box is centred over its parent, and a
// window that is not shown (a host that opens an applet directly) would put it at the screen's
// corner, or keep it from showing at all; the screen's middle is the place then.
QWidget* BoxParent(void* window) {
  auto* widget = static_cast<QWidget*>(window);
  return widget != nullptr && widget->isVisible() ? widget : nullptr;
}

int32_t Handle(uint32_t message, intptr_t lparam1, intptr_t lparam2) {
  switch (message) {
    case CPL_INIT:
      EnsureApplication();
      // The shared units' message boxes become the applet's boxes.
      InstallMessageBoxHook();
      return 1;
    case CPL_GETCOUNT:
      return 1;
    case CPL_INQUIRE: {
      if (lparam1 != 0 || lparam2 == 0) return 1;
      auto* info = reinterpret_cast<CplInfo*>(lparam2);
      info->idIcon = 0;
      info->idName = 0;
      info->idInfo = 0;
      info->lData = 0;
      return 0;
    }
    case CPL_NEWINQUIRE: {
      if (lparam1 != 0 || lparam2 == 0) return 1;
      auto* info = reinterpret_cast<NewCplInfo*>(lparam2);
      std::string applet_info = TamDCOMConfig::kHelpText;
      std::string applet_name = TamDCOMConfig::kCaption;
      if (!AppletIcon()) {
        AppletIcon() = std::make_unique<QIcon>(
            QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
      }
      info->hIcon = AppletIcon().get();
      amDCOMConfig.AppletModuleNewInquire(info->lData, applet_info, applet_name);
      CopyText(applet_name, kCplNameChars, info->szName, sizeof(info->szName));
      CopyText(applet_info, kCplInfoChars, info->szInfo, sizeof(info->szInfo));
      info->szHelpFile[0] = '\0';
      return 0;
    }
    case CPL_DBLCLK:
      if (lparam1 != 0) return 1;
      EnsureApplication();
      amDCOMConfig.AppletModuleActivate(lparam2);
      return 0;
    case CPL_SELECT:
    case CPL_STOP:
      return 0;
    case CPL_EXIT:
      FormCaption.clear();
      UnloadQtTranslations();
      AppletIcon().reset();
      OwnApplication().reset();
      return 0;
    default:
      return 0;
  }
}

// The class name of an error as the error box titles it.
std::string ErrorKind(const std::exception& e) {
  if (dynamic_cast<const EConvertError*>(&e) != nullptr) return "EConvertError";
  if (dynamic_cast<const platform::RegistryError*>(&e) != nullptr) return "ERegistryException";
  return "Exception";
}

}  // namespace

void ShowAppletError(QWidget* parent, const std::exception& error) {
  // A value stored with the wrong type is the administrator's to mend: said in the applet's
  // language, with the way to mend it.
  if (const auto* wrong = dynamic_cast<const EWrongValueType*>(&error)) {
    const int lang_id = StoredLanguageId();
    ShowErrorBox(parent, LanguageText(lang_id, "vrstrError"),
                 WrongValueTypeMessage(*wrong, lang_id));
    return;
  }
  ShowErrorBox(parent, ErrorKind(error), error.what());
}

int32_t CplAppletDispatch(void* window, uint32_t message, intptr_t lparam1, intptr_t lparam2) {
  try {
    return Handle(message, lparam1, lparam2);
  } catch (const EAbort&) {
    return 1;
  } catch (const std::exception& e) {
    ShowAppletError(BoxParent(window), e);
    return 1;
  } catch (...) {
    ShowErrorBox(BoxParent(window), "Exception", "Unknown error");
    return 1;
  }
}

}  // namespace halvex::applet
