// What the settings form tests share: a QApplication on the offscreen platform, the boxes the
// form shows recorded instead of shown, a private registry store, and environment variables
// set for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings_applet/form/config_form.h"
#include "settings_applet/form/message_dlg.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/settings_applet/support/qt_test_application.h"

namespace halvex::testing {

// Records every message box instead of showing it; each answers `answer`.
class RecordedBoxes {
 public:
  explicit RecordedBoxes(int answer = applet::mrOk);
  ~RecordedBoxes();
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  const std::vector<applet::MessageDlgRequest>& boxes() const { return boxes_; }
  std::vector<std::string> Texts() const;
  void Clear() { boxes_.clear(); }

 private:
  std::vector<applet::MessageDlgRequest> boxes_;
  applet::MessageDlgHook previous_;
};

// A test with a QApplication, a private registry store (HALVEX_REGISTRY) and data folder
// (HALVEX_DATA_DIR) in its own temporary folder, recorded message boxes, and a form.
class FormTest : public ::testing::Test {
 protected:
  FormTest();
  ~FormTest() override;

  // Creates the form (not shown).
  applet::TfmConfig& Form();

  TempDir dir_;
  ScopedEnv env_;
  RecordedBoxes boxes_;
  std::unique_ptr<applet::TfmConfig> form_;
};

}  // namespace halvex::testing
