#include "mail_intake_service/import_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/service/unique_fd.h"

namespace halvex {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::string LastNamePart(std::string_view file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  if (name == "." || name == "..") return std::string();
  return name;
}

void SaveFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    ThrowErrno(EINVAL, "Not a file name: " + name);
  }
  std::string temp = folder + ".halvex-save-XXXXXX";
  const int raw_fd = mkostemp(temp.data(), O_CLOEXEC);
  if (raw_fd < 0) ThrowErrno(errno, "Cannot create a file in " + folder);
  bool renamed = false;
  try {
    platform::UniqueFd fd(raw_fd);
    fchmod(fd.get(), 0644);
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno(errno, "Cannot write " + temp);
      }
      written += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0) ThrowErrno(errno, "Cannot flush " + temp);
    if (rename(temp.c_str(), (folder + name).c_str()) != 0) {
      ThrowErrno(errno, "Cannot save " + folder + name);
    }
    renamed = true;
    platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
  } catch (...) {
    if (!renamed) unlink(temp.c_str());
    throw;
  }
}

bool FileIsFree(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return flock(fd.get(), LOCK_EX | LOCK_NB) == 0;  // released when the file closes
}

}  // namespace halvex
