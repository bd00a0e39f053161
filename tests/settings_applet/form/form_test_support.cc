/*
 * Records message boxes through the dialog hook and builds the settings form on first request, so
 * derived fixtures can still add environment variables before it exists.
 */
#include "tests/settings_applet/form/form_test_support.h"

namespace halvex::testing {

RecordedBoxes::RecordedBoxes(int answer) {
  previous_ = applet::SetMessageDlgHook([this, answer](const applet::MessageDlgRequest& request) {
    boxes_.push_back(request);
    return answer;
  });
}

// The hook holds this object's address, so it must not outlive it; nested recorders have to end in
// reverse order of creation.
RecordedBoxes::~RecordedBoxes() { applet::SetMessageDlgHook(previous_); }

std::vector<std::string> RecordedBoxes::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

FormTest::FormTest() {
  EnsureQtApplication();
  env_.Set("HALVEX_REGISTRY", dir_.File("registry.db"));
  env_.Set("HALVEX_DATA_DIR", dir_.File("data"));
}

// The form goes while the recorder and the private environment are still in place.
FormTest::~FormTest() { form_.reset(); }

applet::TfmConfig& FormTest::Form() {
  // After a test resets form_, the next call builds a new form.
  if (!form_) form_ = std::make_unique<applet::TfmConfig>();
  return *form_;
}

}  // namespace halvex::testing
