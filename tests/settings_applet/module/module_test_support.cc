/*
 * Drives the applet's dialogs from timers and gives each test its own store, folders and
 * environment. A test's constructor prepares these before the test body runs; a driver created in
 * the test then polls the active modal widget, closing boxes and passing forms to the test's
 * callback. The polling works because a modal dialog runs its own event loop, in which the timers
 * still fire. Language files are written either from literal lines or from the shipped language
 * tables.
 */
#include "tests/settings_applet/module/module_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <filesystem>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "settings_applet/language/lang_keys.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/language/shipped_languages.h"
#include "settings_applet/module/cpl_main.h"

namespace halvex::testing {

ModalDriver::ModalDriver(std::function<void(QDialog& form)> on_form)
    : on_form_(std::move(on_form)) {
  connect(&box_timer_, &QTimer::timeout, this, [this] { BoxTick(); });
  connect(&form_timer_, &QTimer::timeout, this, [this] { FormTick(); });
  box_timer_.start(20);
  form_timer_.start(20);
}

void ModalDriver::BoxTick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    boxes_.push_back(box->text().toStdString());
    // Climbs from the direct parent to its top-level window, since a box may be parented to a
    // control inside the form.
    QWidget* parent = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    const QRect frame = box->frameGeometry();
    // Text and geometry are read before the click below, which ends the box. Each box adds one
    // entry to both boxes_ and shown_, so their indexes match.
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
  }
}

void ModalDriver::FormTick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() != "fmConfig") return;
  auto* form = qobject_cast<QDialog*>(modal);
  // The insert fails for a form already handed out, so a second sight of it means the callback
  // left it open. While a box covers the form, the name check above returns first and nothing is
  // counted.
  if (!handled_.insert(modal).second) {
    ++forms_left_open_;
    form->reject();
    return;
  }
  ++forms_;
  if (on_form_) {
    on_form_(*form);
  } else {
    form->reject();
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
  // These globals outlive a test, so they are reset to keep one test's language from reaching the
  // next.
  applet::CurrentLanguageId = kDefaultCurrentLanguageId;
  applet::FormCaption.clear();
  // The hook captures this, so the destructor has to put the previous one back before the fixture
  // is gone.
  previous_hook_ = applet::SetMessageDlgHook([this](const applet::MessageDlgRequest& request) {
    dialogs_.push_back(request);
    return static_cast<int>(applet::mrOk);
  });
}

AppletTest::~AppletTest() { applet::SetMessageDlgHook(previous_hook_); }

platform::Registry& AppletTest::Reg() {
  // Opened on first use, on the same file that HALVEX_REGISTRY names, and then kept for the whole
  // test.
  if (!reg_) reg_.emplace(dir_.File("registry.db"), platform::RegAccess::kFull);
  return *reg_;
}

void AppletTest::WriteLanguageFile(const std::string& name, const std::vector<std::string>& lines) {
  std::filesystem::create_directories(LangDir());
  std::string text;
  for (const std::string& line : lines) text += Utf8ToCp1251(line) + "\r\n";
  WriteFileBytes(LangDir() + name, text);
}

void AppletTest::InstallShippedLanguages() {
  for (const applet::TShippedLanguage& language : applet::ShippedLanguages()) {
    applet::WriteLanguageFile(LangDir(), language);
  }
}

const std::vector<std::string>& EnglishLanguageFile() {
  // The English file the applet ships, line by line.
  static const std::vector<std::string> kFile = [] {
    const applet::TShippedLanguage& english = applet::ShippedLanguages().at(1);
    std::vector<std::string> lines = {"[TITLE]", "rstrLangId=" + std::to_string(english.lang_id),
                                      std::string("rstrLangName=\"") + english.name + "\""};
    std::string section;
    for (int i = 0; i < applet::LangKeyRowCount(); ++i) {
      const applet::LangKeyRow& row = applet::LangKeyRows()[i];
      // A header is written when the section changes: rows in sections A, A, B give [A], two keys,
      // [B], one key. Rows without an English text are skipped.
      if (row.section != section) {
        section = row.section;
        lines.push_back("[" + section + "]");
      }
      if (const char* text = english.text(row)) {
        lines.push_back(std::string(row.key) + "=\"" + text + "\"");
      }
    }
    return lines;
  }();
  return kFile;
}

}  // namespace halvex::testing
