// What the applet module tests share: a QApplication on the offscreen platform, a private
// registry store, language folder and run folder per test, message boxes recorded instead of
// shown, and a driver that answers the modal dialogs the applet opens.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "settings_applet/form/message_dlg.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/settings_applet/support/qt_test_application.h"

namespace halvex::testing {

// A message box as it was shown.
struct ShownBox {
  std::string text;
  std::string title;
  std::string parent;  // object name of the window it belongs to, "" for none
  QPoint centre;       // of the box on the screen
  QPoint over;         // the centre of its parent window, or of the screen when it has none
};

// Answers the modal windows that open while it lives: a message box is recorded and closed
// with its first button; the settings form (object name "fmConfig") is handed once to
// on_form, which edits it and closes it. A form that on_form left open (its OK refused) is
// cancelled on the next tick and counted. Boxes have a timer of their own, so that a box that
// on_form opens is answered too.
class ModalDriver : public QObject {
 public:
  explicit ModalDriver(std::function<void(QDialog& form)> on_form = {});
  const std::vector<std::string>& boxes() const { return boxes_; }
  const std::vector<ShownBox>& shown() const { return shown_; }
  int forms() const { return forms_; }
  int forms_left_open() const { return forms_left_open_; }

 private:
  void BoxTick();
  void FormTick();

  std::function<void(QDialog& form)> on_form_;
  QTimer box_timer_;
  QTimer form_timer_;
  std::set<QWidget*> handled_;
  std::vector<std::string> boxes_;
  std::vector<ShownBox> shown_;
  int forms_ = 0;
  int forms_left_open_ = 0;
};

// The English language file the applet ships ("Halvex_Mervo_Config_en.ini", language 9), line
// by line: every text of the form and of the schedule page.
const std::vector<std::string>& EnglishLanguageFile();

// A private registry store, language folder (HALVEX_LANGUAGE_DIR), data folder
// (HALVEX_DATA_DIR) and installation folder (the install key's Path) for one test; the applet's
// message dialogs are recorded.
class AppletTest : public ::testing::Test {
 protected:
  AppletTest();
  ~AppletTest() override;

  // A registry object on the test's store with full access.
  platform::Registry& Reg();
  std::string LangDir() const { return dir_.path() + "/lang/"; }
  std::string InstallDir() const { return dir_.path() + "/install"; }
  // Writes a language file (windows-1251) of `lines` ("[SECTION]", "key=value").
  void WriteLanguageFile(const std::string& name, const std::vector<std::string>& lines);
  // Writes the language files the applet ships into the language folder, as the installation
  // puts them.
  void InstallShippedLanguages();

  TempDir dir_;
  ScopedEnv env_;
  std::vector<applet::MessageDlgRequest> dialogs_;
  applet::MessageDlgHook previous_hook_;
  std::optional<platform::Registry> reg_;
};

}  // namespace halvex::testing
