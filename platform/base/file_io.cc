#include "platform/base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"

namespace halvex::platform {

int WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int WriteAll(int fd, std::span<const uint8_t> bytes) noexcept {
  return WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) noexcept {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return errno;
  if (const int error = WriteAll(fd.get(), bytes); error != 0) return error;
  return fd.Close();
}

}  // namespace halvex::platform
