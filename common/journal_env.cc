/*
 * Implements the journal's environment on POSIX calls. A journal file is readied in two steps:
 * CreateFileIfMissing makes it with its mode and owner, then OpenForAppend, which never creates,
 * opens it and takes the lock that the share mode asks for. The returned file object owns the
 * descriptor and, with it, the lock. Failures to create, open or write a file leave as
 * std::runtime_error with the path in the text.
 */
#include "common/journal_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/data_folders.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"

namespace halvex {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

class PosixJournalFile : public JournalFile {
 public:
  PosixJournalFile(platform::UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  void Append(std::string_view bytes) override {
    if (const int error = platform::WriteAll(fd_.get(), bytes); error != 0) {
      throw std::runtime_error("Cannot write to file \"" + path_ + "\". " + SystemText(error));
    }
  }

 private:
  platform::UniqueFd fd_;
  std::string path_;
};

class PosixJournalEnv : public JournalEnv {
 public:
  DateTime Now() override { return DateTime::Now(); }

  bool FolderExists(const std::string& folder) override {
    // stat follows symbolic links, so a link to a folder counts as one. An error of stat also
    // reads as "not there".
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void CreateFolders(const std::string& folder) override { CreateDataFolder(folder); }

  void CreateFileIfMissing(const std::string& path) override {
    // Without O_TRUNC: a file that appears meanwhile keeps its lines. A journal tells what was
    // received and sent: only its owner reads it. One that root makes in the services' journal
    // folder is theirs, so that they append to it.
    platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) {
      GiveToFolderOwner(path);
      return;
    }
    // A file that exists already keeps its mode and owner; opening it only proves that it can be
    // read and written. After another error fd stays empty and errno is still that of the first
    // open.
    if (errno == EEXIST) fd.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
      throw std::runtime_error("Cannot create file \"" + path + "\". " + SystemText(errno));
    }
  }

  std::unique_ptr<JournalFile> OpenForAppend(const std::string& path, ShareMode mode) override {
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
      throw std::runtime_error("Cannot open file \"" + path + "\". " + SystemText(errno));
    }
    // LOCK_NB makes flock fail at once with EWOULDBLOCK instead of waiting. Shared locks coexist,
    // so several kDenyNone writers can hold the file together, while one kDenyWrite holder
    // excludes both kinds.
    int op = (mode == ShareMode::kDenyWrite ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (flock(fd.get(), op) != 0) {
      if (errno == EINTR) continue;
      int error = errno;
      if (error == EWOULDBLOCK) {
        throw std::runtime_error("Cannot open file \"" + path +
                                 "\". The file is in use by another writer.");
      }
      throw std::runtime_error("Cannot open file \"" + path + "\". " + SystemText(error));
    }
    return std::make_unique<PosixJournalFile>(std::move(fd), path);
  }
};

}  // namespace

JournalEnv* JournalEnv::Default() {
  // The object is on the heap and no destructor runs at exit, so threads still writing then keep a
  // valid environment.
  static JournalEnv* env = new PosixJournalEnv;
  return env;
}

}  // namespace halvex
