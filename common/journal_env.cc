#include "common/journal_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/data_folders.h"

namespace halvex {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

class PosixJournalFile : public JournalFile {
 public:
  PosixJournalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixJournalFile() override { close(fd_); }
  PosixJournalFile(const PosixJournalFile&) = delete;
  PosixJournalFile& operator=(const PosixJournalFile&) = delete;

  void Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("Cannot write to file \"" + path_ + "\". " + SystemText(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixJournalEnv : public JournalEnv {
 public:
  DateTime Now() override { return DateTime::Now(); }

  bool FolderExists(const std::string& folder) override {
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void CreateFolders(const std::string& folder) override { CreateDataFolder(folder); }

  void CreateFileIfMissing(const std::string& path) override {
    // O_CREAT without O_TRUNC: a file that appears meanwhile keeps its lines. A journal tells
    // what was received and sent: only its owner reads it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw std::runtime_error("Cannot create file \"" + path + "\". " + SystemText(errno));
    }
    close(fd);
  }

  std::unique_ptr<JournalFile> OpenForAppend(const std::string& path, ShareMode mode) override {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      throw std::runtime_error("Cannot open file \"" + path + "\". " + SystemText(errno));
    }
    int op = (mode == ShareMode::kDenyWrite ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (flock(fd, op) != 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) {
        throw std::runtime_error("Cannot open file \"" + path +
                                 "\". The file is in use by another writer.");
      }
      throw std::runtime_error("Cannot open file \"" + path + "\". " + SystemText(error));
    }
    return std::make_unique<PosixJournalFile>(fd, path);
  }
};

}  // namespace

JournalEnv* JournalEnv::Default() {
  static JournalEnv* env = new PosixJournalEnv;
  return env;
}

}  // namespace halvex
