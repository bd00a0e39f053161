/*
 * Puts files into the intake's folders without exposing half-written content or losing what is
 * already there. The saving functions share one routine, which writes a temporary file in the
 * target folder, flushes it and renames it; the caller's kind of save decides which names and
 * which existing files are acceptable. Other functions recognise the intake's names, clear
 * temporary files left behind, move files without overwriting others and tell whether a file is
 * still in use. Folder arguments are joined to names as they stand, so they must end with a slash.
 */
#include "mail_intake_service/import_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/content_digest.h"
#include "platform/base/ascii_case.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"

namespace halvex {

namespace {

constexpr std::string_view kArchivePrefix = "HalvexWebExport_";
// A save's temporary file: kIntakeWorkFilePrefix + this + a unique ending.
constexpr std::string_view kSaveFileInfix = "save-";
constexpr std::string_view kArchiveSuffix = ".zip";

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// What a save may replace. kIntakeArchiveOnly refuses an existing entry unless it is a regular
// file with an archive name. The other two make no such check, and kWorkFile alone may use names
// with the intake's work prefix.
enum class Replace { kAnything, kIntakeArchiveOnly, kWorkFile };

void Save(const std::string& folder, const std::string& name, const ContentPieces& content,
          Replace replace) {
  // The name is appended to the folder, so a slash, "." or ".." would lead to some other place.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    ThrowErrno(EINVAL, "Not a file name: " + name);
  }
  if (replace != Replace::kWorkFile && IsIntakeWorkFileName(name)) {
    ThrowErrno(EPERM, "The name \"" + name + "\" is kept for the intake's own files");
  }
  // In the target folder itself, so that the rename stays within one file system and the content
  // appears under its final name in one step.
  std::string temp = folder + kIntakeWorkFilePrefix + std::string(kSaveFileInfix) + "XXXXXX";
  const int raw_fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (raw_fd < 0) ThrowErrno(errno, "Cannot create a file in " + folder);
  bool renamed = false;
  try {
    platform::UniqueFd fd(raw_fd);
    content([&](std::string_view bytes) {
      if (const int error = platform::WriteAll(fd.get(), bytes)) {
        ThrowErrno(error, "Cannot write " + temp);
      }
    });
    // Flushed before the rename, so that a crash does not leave the final name on content that
    // never reached the disk.
    if (fsync(fd.get()) != 0) ThrowErrno(errno, "Cannot flush " + temp);
    const std::string target = folder + name;
    unsigned flags = 0;
    if (replace == Replace::kIntakeArchiveOnly) {
      struct stat st {};
      // lstat does not follow a symbolic link: a link counts as an existing entry that is no
      // regular file, and is refused.
      const bool exists = lstat(target.c_str(), &st) == 0;
      if (exists && !(IsIntakeArchiveName(name) && S_ISREG(st.st_mode))) {
        ThrowErrno(EEXIST, "The import folder already holds \"" + name +
                               "\", which is not an intake archive; it is not replaced");
      }
      if (!exists) flags = RENAME_NOREPLACE;  // nor what appears there meanwhile
    }
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
      ThrowErrno(errno, "Cannot save " + target);
    }
    renamed = true;
    // Flushing the folder makes the new name itself last through a crash. A folder that cannot be
    // opened here does not fail the save, as the file is already in place.
    platform::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) fsync(dir.get());
  } catch (...) {
    // After the rename the temporary name is gone, so it is removed only when the failure came
    // earlier.
    if (!renamed) unlink(temp.c_str());
    throw;
  }
}

// Captures the view, not the bytes: they must live until Save has called the function.
ContentPieces Whole(std::string_view bytes) {
  return [bytes](const std::function<void(std::string_view)>& put) { put(bytes); };
}

}  // namespace

bool IsIntakeWorkFileName(std::string_view name) {
  // sizeof counts the closing NUL of the prefix, hence the 1 taken off.
  return name.substr(0, sizeof(kIntakeWorkFilePrefix) - 1) == kIntakeWorkFilePrefix;
}

bool IsIntakeArchiveName(std::string_view name) {
  // The length check keeps prefix and suffix from overlapping and the subtraction below from
  // wrapping round. The shortest match is "HalvexWebExport_.zip", 16 + 4 = 20 characters; case
  // does not matter.
  return name.size() >= kArchivePrefix.size() + kArchiveSuffix.size() &&
         EqualsIgnoreCase(name.substr(0, kArchivePrefix.size()), kArchivePrefix) &&
         EqualsIgnoreCase(name.substr(name.size() - kArchiveSuffix.size()), kArchiveSuffix);
}

// Cuts at either kind of slash, whatever system the sender used: "C:\in\a.zip" gives "a.zip". A
// name ending in a slash gives an empty string, as a refused name does, so callers must test for
// empty.
std::string LastNamePart(std::string_view file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  // The system ends a file name at a NUL byte: what it would take is not the name checked.
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) return std::string();
  return name;
}

void SaveAttachment(const std::string& folder, const std::string& name,
                    const ContentPieces& content) {
  Save(folder, name, content, Replace::kIntakeArchiveOnly);
}

void SaveFileInFolder(const std::string& folder, const std::string& name,
                      const ContentPieces& content) {
  Save(folder, name, content, Replace::kAnything);
}

void SaveFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes) {
  Save(folder, name, Whole(bytes), Replace::kAnything);
}

void SaveIntakeWorkFile(const std::string& folder, const std::string& name,
                        std::string_view bytes) {
  Save(folder, name, Whole(bytes), Replace::kWorkFile);
}

std::vector<std::string> WorkEntriesLeft(const std::string& folder, std::string_view prefix,
                                         mode_t type) {
  std::vector<std::string> left;
  platform::ForEachEntry(folder, [&](const std::string& name, const struct stat& st) {
    if (name.starts_with(prefix) && (st.st_mode & S_IFMT) == type) left.push_back(folder + name);
  });
  return left;
}

// Not to be called while a save runs in the folder: its temporary file has the same prefix and
// would be removed before the rename.
void RemoveLeftSaveFiles(const std::string& folder) {
  const std::string prefix = kIntakeWorkFilePrefix + std::string(kSaveFileInfix);
  for (const std::string& path : WorkEntriesLeft(folder, prefix, S_IFREG)) unlink(path.c_str());
}

void ReadFileInPieces(const std::string& path, const std::function<void(std::string_view)>& piece) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) ThrowErrno(errno, "Cannot open the file \"" + path + "\"");
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof(chunk));
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "Cannot read the file \"" + path + "\"");
    }
    // The view points into the buffer that the next read overwrites, so the callback must use or
    // copy it at once. An empty file gives no piece.
    piece(std::string_view(chunk, static_cast<size_t>(n)));
  }
}

std::string FileContentDigest(const std::string& path) {
  ContentDigester digester;
  ReadFileInPieces(path, [&](std::string_view piece) { digester.Add(piece); });
  return digester.Hex();
}

// Tries numbered names from 1 until one is free and returns the name under which the content now
// lies. When a taken name holds the same content, the source is removed instead of stored twice.
// Errors other than a taken name throw, including a target folder on another file system.
std::string MoveFileKeepingOthers(const std::string& folder, const std::string& name,
                                  const std::string& to_folder) {
  const std::string from = folder + name;
  std::string digest;  // of `from`, read when a name is taken
  for (int number = 1;; ++number) {
    const std::string target = platform::NumberedFileName(name, number);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (to_folder + target).c_str(),
                  RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno != EEXIST) ThrowErrno(errno, "Cannot move " + from + " to " + to_folder);
    if (digest.empty()) digest = FileContentDigest(from);
    struct stat st {};
    // Checked before reading, so that a folder or a link of that name is passed over and the next
    // number is tried.
    if (lstat((to_folder + target).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        FileContentDigest(to_folder + target) == digest) {
      if (unlink(from.c_str()) != 0) ThrowErrno(errno, "Cannot remove " + from);
      return target;
    }
  }
}

// A file that cannot be opened for reading and writing, or is a symbolic link, counts as not free.
// The answer holds for the moment of the call: the lease is given back at once.
bool FileIsFree(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  // A write lease is granted only while no one else has the file open. Should someone open it
  // in the moment the lease is held, the kernel tells the holder by a signal: SIGURG, which is
  // ignored unless handled, instead of SIGIO, which would end the service.
  if (fcntl(fd.get(), F_SETSIG, SIGURG) == 0 && fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return true;
  }
  if (errno == EAGAIN) return false;
  // Leases need the file's owner (or CAP_LEASE) and a file system that keeps them; without,
  // at least the holders of our share-mode locks are seen.
  return flock(fd.get(), LOCK_EX | LOCK_NB) == 0;  // released when the file closes
}

}  // namespace halvex
