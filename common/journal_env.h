// What the journal needs of the system: the clock and a few file operations.
//
// As in LevelDB's Env, the journal never calls the operating system itself, so that tests can
// move the clock across midnight and make a write or an opening fail
// (tests/fixtures/journal_fault_env.h). JournalEnv::Default() is the real one (POSIX).
//
// Share modes of the design become advisory locks (flock) that every writer of ours takes:
// kDenyWrite ("others may read but not write") takes an exclusive lock, kDenyNone ("others may
// read and write") a shared one. A writer that cannot get its lock fails to open, as a
// sharing violation does on Windows; readers take no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/date_time.h"

namespace halvex {

enum class ShareMode { kDenyWrite, kDenyNone };

// A file open for appending. Each Append hands its bytes to the operating system at once
// (write(2), no buffering) at the file's current end, so writers of several streams never
// overwrite each other. Closing releases the lock. Not copyable; one thread at a time.
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  // Throws std::runtime_error when the bytes cannot all be written.
  virtual void Append(std::string_view bytes) = 0;
};

class JournalEnv {
 public:
  virtual ~JournalEnv() = default;

  // The process-wide real environment; never freed.
  static JournalEnv* Default();

  // The current local time.
  virtual DateTime Now() = 0;
  virtual bool FolderExists(const std::string& folder) = 0;
  // Creates the folder with every missing parent. Throws std::runtime_error on failure.
  virtual void CreateFolders(const std::string& folder) = 0;
  // Creates the file empty when it does not exist; an existing file is left as it is.
  // Throws std::runtime_error on failure.
  virtual void CreateFileIfMissing(const std::string& path) = 0;
  // Opens an existing file for appending with the share mode. Throws std::runtime_error when
  // the file cannot be opened or another writer's lock excludes this one.
  virtual std::unique_ptr<JournalFile> OpenForAppend(const std::string& path, ShareMode mode) = 0;
};

}  // namespace halvex
