// The Qt application of the tests: offscreen, created once per process before the first
// widget, with a Russian default locale (decimal comma, "dd.MM.yyyy" dates) as the applet's
// users have it.
#pragma once

#include <QWidget>
#include <functional>

namespace halvex::applet::testing {

void EnsureQtApplication();

// Runs `act` on the next modal widget as soon as it is shown (within `timeout_ms`), from the
// event loop of the modal exec() that the caller is about to start.
void OnNextModal(std::function<void(QWidget*)> act, int timeout_ms = 5000);

}  // namespace halvex::applet::testing
