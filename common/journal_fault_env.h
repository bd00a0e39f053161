// A JournalEnv for tests: wraps a real environment, holds the clock at a set time, and makes
// writes or openings fail on request, so that tests cross midnight and fill no disk.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "common/journal_env.h"

namespace halvex {

// Thread-safe. Files it opens refer back to it: it must outlive them.
class JournalFaultEnv : public JournalEnv {
 public:
  // REQUIRES: target outlives this object.
  explicit JournalFaultEnv(JournalEnv* target = JournalEnv::Default()) : target_(target) {}

  // Holds the clock at `now` (until cleared with std::nullopt: the target's clock again).
  void SetNow(std::optional<DateTime> now);
  // While on, every Append of every file of this environment fails as a full disk does.
  void FailWrites(bool on) { fail_writes_ = on; }
  // While on, creating and opening files fails as missing rights do.
  void FailOpens(bool on) { fail_opens_ = on; }

  bool writes_failing() const { return fail_writes_; }

  DateTime Now() override;
  bool FolderExists(const std::string& folder) override;
  void CreateFolders(const std::string& folder) override;
  void CreateFileIfMissing(const std::string& path) override;
  std::unique_ptr<JournalFile> OpenForAppend(const std::string& path, ShareMode mode) override;

 private:
  JournalEnv* target_;
  std::mutex mutex_;
  std::optional<DateTime> now_;
  std::atomic<bool> fail_writes_{false};
  std::atomic<bool> fail_opens_{false};
};

}  // namespace halvex
