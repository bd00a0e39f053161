/*
 * Writes byte ranges to files and lists folders with plain POSIX calls. Both file-creating
 * functions open a descriptor, pass it to WriteAll and then close it explicitly, so that an error
 * at any of the three steps reaches the caller as its errno value.
 */
#include "platform/base/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/unique_fd.h"

namespace halvex::platform {

int WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Zero bytes taken without an error would otherwise repeat this loop forever.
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
  // Closed here because the destructor would discard an error that close reports.
  return fd.Close();
}

std::string NumberedFileName(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" becomes ".profile (2)", while "a.tar.gz"
  // becomes "a.tar (2).gz".
  const size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, stem)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(stem));
}

int WriteFileBesideOthers(const std::string& path, std::string_view bytes, mode_t mode,
                          std::string* created) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  for (int n = 1;; ++n) {
    // Only the last part is numbered, so a dot in a folder name is not taken for an extension.
    const std::string candidate =
        path.substr(0, name_at) + NumberedFileName(std::string_view(path).substr(name_at), n);
    *created = candidate;
    // O_EXCL makes the test for a free name and the creation one step, so two writers cannot both
    // get the same file.
    UniqueFd fd(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      // Only a taken name leads to the next number; any other error would recur with every name
      // and loop without end.
      if (errno == EEXIST) continue;
      return errno;
    }
    if (const int error = WriteAll(fd.get(), bytes); error != 0) return error;
    return fd.Close();
  }
}

void ForEachEntry(const std::string& folder,
                  const std::function<void(const std::string& name, const struct stat&)>& visit) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks the name up relative to the open folder, so the result stays right if the folder is
    // renamed meanwhile.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) visit(name, st);
  }
  closedir(dir);
}

}  // namespace halvex::platform
