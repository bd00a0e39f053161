/*
 * Lets tests run modal code unattended in an environment of their own. A timer looks for the
 * active modal window, records and closes message boxes, and passes each settings form to the
 * test's callback. The fixture points the registry and folders at temporary places, and its
 * message hook answers OK without showing a box.
 */
#include "tests/settings_applet_module/module_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <filesystem>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "settings_applet/module/cpl_main.h"

namespace halvex::testing {

ModalDriver::ModalDriver(std::function<void(QDialog& form)> on_form)
    : on_form_(std::move(on_form)) {
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start(20);
}

void ModalDriver::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    boxes_.push_back(box->text().toStdString());
    QWidget* parent = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    const QRect frame = box->frameGeometry();
    // Position and parent are read before the click, which closes the box. The last value is the
    // centre to compare with: the parent window's, or the screen's if there is no parent.
    shown_.push_back({box->text().toStdString(), box->windowTitle().toStdString(),
                      parent != nullptr ? parent->objectName().toStdString() : std::string(),
                      frame.center(),
                      parent != nullptr ? parent->frameGeometry().center()
                                        : box->screen()->availableGeometry().center()});
    QList<QAbstractButton*> buttons = box->buttons();
    if (!buttons.isEmpty()) {
      buttons.front()->click();
    } else {
      box->done(0);
    }
    return;
  }
  // The form may stay active over several ticks; insert reports true only the first time, so the
  // callback runs once per form.
  if (modal->objectName() == "fmConfig" && handled_.insert(modal).second) {
    ++forms_;
    auto* form = qobject_cast<QDialog*>(modal);
    if (on_form_) {
      on_form_(*form);
    } else {
      form->reject();
    }
  }
}

AppletTest::AppletTest() {
  EnsureQtApplication();
  env_.Set("HALVEX_REGISTRY", dir_.File("registry.db"));
  env_.Set("HALVEX_LANGUAGE_DIR", LangDir());
  env_.Set("HALVEX_RUN_DIR", dir_.File("run"));
  env_.Set("HALVEX_DATA_DIR", dir_.File("data"));
  std::filesystem::create_directories(dir_.File("run"));
  std::filesystem::create_directories(InstallDir());
  Reg().OpenKey(MervoProductKey, true);
  Reg().WriteString(kInstallPath, InstallDir());
  Reg().CloseKey();
  // These globals outlive a test, so they are reset here.
  applet::CurrentLanguageId = kDefaultCurrentLanguageId;
  applet::FormCaption.clear();
  previous_hook_ = applet::SetMessageDlgHook([this](const applet::MessageDlgRequest& request) {
    dialogs_.push_back(request);
    return static_cast<int>(applet::mrOk);
  });
}

AppletTest::~AppletTest() { applet::SetMessageDlgHook(previous_hook_); }

platform::Registry& AppletTest::Reg() {
  // Opens the same file that HALVEX_REGISTRY names, so the test and the applet see one registry.
  if (!reg_) reg_.emplace(dir_.File("registry.db"), platform::RegAccess::kFull);
  return *reg_;
}

void AppletTest::WriteLanguageFile(const std::string& name, const std::vector<std::string>& lines) {
  std::filesystem::create_directories(LangDir());
  std::string text;
  // Language files are stored in code page 1251 with CRLF line ends, while the test sources are
  // UTF-8.
  for (const std::string& line : lines) text += Utf8ToCp1251(line) + "\r\n";
  WriteFileBytes(LangDir() + name, text);
}

}  // namespace halvex::testing
