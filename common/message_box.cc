/*
 * Hands message boxes to the hook a program installs and drops them while none is set. The hook
 * and its mutex are function-local statics, built on first use.
 */
#include "common/message_box.h"

#include <mutex>
#include <utility>

namespace halvex {
namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

void ShowBox(const std::string& text, const std::string& caption, int kind, bool standard) {
  MessageBoxHook hook;
  {
    // The hook is copied under the lock and run after its release, so it may itself show a box or
    // install another hook without deadlock.
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) hook(text, caption, kind, standard);
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

void MsgBox(const std::string& text, const std::string& caption, int kind) {
  ShowBox(text, caption, kind, false);
}

void StdMsgBox(const std::string& text, int kind) { ShowBox(text, "", kind, true); }

}  // namespace halvex
