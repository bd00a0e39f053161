/*
 * Copies, moves, flushes and deletes files with POSIX calls; the first three return the errno of
 * the failure that stopped them. Copying goes through a temporary file beside the target, and
 * moving falls back to that copy when a rename cannot cross file systems. Folder names are joined
 * to file names without a separator, so they must be empty or end with one.
 */
#include "export_service/work_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "common/module_path.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace halvex {

namespace {

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int CopyFileAtomically(const std::string& source, const std::string& target) {
  const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  const std::string folder = FolderOf(target);
  // Placed beside the target so that the final rename stays within one file system; the leading
  // dot also makes DeleteFilesByMask skip a temporary file left by a crash.
  std::string temp = folder + "." + std::string(BaseName(target)) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  platform::UniqueFd out(::mkstemp(name.data()));
  if (!out) return errno;
  temp = name.data();
  int error = 0;
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.get(), 1 << 16);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    error = platform::WriteAll(out.get(), std::string_view(buffer.get(), static_cast<size_t>(n)));
    if (error != 0) break;
  }
  // The copy holds exported data: only its owner reads it.
  if (error == 0 && ::fchmod(out.get(), 0600) != 0) error = errno;
  // The flush must come before the rename, or a crash could leave the final name on incomplete
  // data.
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  // Closed explicitly because close can still report a write error; an earlier error takes
  // precedence.
  if (const int closed = out.Close(); closed != 0 && error == 0) error = closed;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  SyncFolder(folder);
  return 0;
}

int MoveFileReplacing(const std::string& source, const std::string& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) {
    SyncFolder(FolderOf(target));
    return 0;
  }
  if (errno != EXDEV) return errno;
  const int error = CopyFileAtomically(source, target);
  if (error != 0) return error;
  // On failure here the target is already complete, so both files exist although an error is
  // returned.
  if (::unlink(source.c_str()) != 0) return errno;
  return 0;
}

int FlushFile(const std::string& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return errno;
  if (::fsync(file.get()) != 0) return errno;
  return 0;
}

bool FolderExists(const std::string& folder) {
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderOneLevel(const std::string& folder) {
  if (FolderExists(folder)) return true;
  ::mkdir(folder.c_str(), 0755);
  // Checking again instead of using mkdir's result also accepts a folder that another process made
  // in the meantime.
  return FolderExists(folder);
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Iterative matching with one backtrack point for the last "*".
  size_t n = 0, m = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string::npos) {
      // Lets the last star take one more character and retries. For "aab" against "*ab", the
      // mismatch at the second "a" sets both n and m to 1, and the rest then matches.
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::vector<std::string> DeleteFilesByMask(const std::string& mask) {
  const std::string folder = FolderOf(mask);
  const std::string pattern(BaseName(mask));
  std::vector<std::string> deleted;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return deleted;
  std::vector<std::string> victims;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!MatchesMask(name, pattern)) continue;
    struct stat st;
    const std::string path = folder + name;
    // lstat does not follow links, so a symbolic link to a regular file is left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    victims.push_back(path);
  }
  ::closedir(dir);
  for (std::string& path : victims) {
    if (::unlink(path.c_str()) == 0) deleted.push_back(std::move(path));
  }
  return deleted;
}

}  // namespace halvex
