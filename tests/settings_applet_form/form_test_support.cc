/*
 * Gives each form test its own registry file through an environment variable, builds the form on
 * first use, and records message boxes through a hook that answers them at once. Variables and
 * hook are put back on destruction.
 */
#include "tests/settings_applet_form/form_test_support.h"

#include <QApplication>
#include <cstdlib>

namespace halvex::testing {

void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "settings_applet_form_tests";
  static char* argv[] = {name, nullptr};
  // Lives until the program ends.
  new QApplication(argc, argv);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::Remember(const std::string& name) {
  // Only the first value is kept, so after two Set calls the destructor still restores what stood
  // before both; nullopt marks a name that was unset.
  if (saved_.count(name) != 0) return;
  const char* value = getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

RecordedBoxes::RecordedBoxes(int answer) {
  previous_ = applet::SetMessageDlgHook([this, answer](const applet::MessageDlgRequest& request) {
    boxes_.push_back(request);
    return answer;
  });
}

// The hook captures `this`, so it must not outlive the object.
RecordedBoxes::~RecordedBoxes() { applet::SetMessageDlgHook(previous_); }

std::vector<std::string> RecordedBoxes::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

FormTest::FormTest() {
  EnsureQtApplication();
  env_.Set("HALVEX_REGISTRY", dir_.File("registry.db"));
}

// Members go after this body, so the form is destroyed while its registry setting still stands.
FormTest::~FormTest() { form_.reset(); }

applet::TfmConfig& FormTest::Form() {
  if (!form_) form_ = std::make_unique<applet::TfmConfig>();
  return *form_;
}

}  // namespace halvex::testing
