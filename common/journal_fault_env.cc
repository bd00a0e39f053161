/*
 * Passes calls on to the target environment unless a test has set a time or switched a failure on.
 * Opened files are wrapped, and the wrapper asks the environment at each Append, so switching
 * write failures on or off also reaches files that are already open.
 */
#include "common/journal_fault_env.h"

#include <stdexcept>

namespace halvex {
namespace {

class FaultJournalFile : public JournalFile {
 public:
  FaultJournalFile(JournalFaultEnv* env, std::unique_ptr<JournalFile> target)
      : env_(env), target_(std::move(target)) {}

  void Append(std::string_view bytes) override {
    // Throws before the target gets the bytes, so a failed line leaves no part of itself in the
    // file.
    if (env_->writes_failing()) throw std::runtime_error("No space left on device");
    target_->Append(bytes);
  }

 private:
  JournalFaultEnv* env_;
  std::unique_ptr<JournalFile> target_;
};

}  // namespace

void JournalFaultEnv::SetNow(std::optional<DateTime> now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

DateTime JournalFaultEnv::Now() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (now_) return *now_;
  }
  return target_->Now();
}

bool JournalFaultEnv::FolderExists(const std::string& folder) {
  return target_->FolderExists(folder);
}

void JournalFaultEnv::CreateFolders(const std::string& folder) { target_->CreateFolders(folder); }

void JournalFaultEnv::CreateFileIfMissing(const std::string& path) {
  // Checked before the target is asked, so a refused call creates nothing. The folder methods
  // ignore this switch.
  if (fail_opens_) throw std::runtime_error("Cannot create file \"" + path + "\". Access denied");
  target_->CreateFileIfMissing(path);
}

std::unique_ptr<JournalFile> JournalFaultEnv::OpenForAppend(const std::string& path,
                                                            ShareMode mode) {
  if (fail_opens_) throw std::runtime_error("Cannot open file \"" + path + "\". Access denied");
  return std::make_unique<FaultJournalFile>(this, target_->OpenForAppend(path, mode));
}

}  // namespace halvex
