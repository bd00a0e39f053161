// Unpacking a received archive: into a working folder of its own, from which only what is
// wanted is read, or into a given folder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

// The largest file an archive may unpack to, unless the caller gives another limit.
inline constexpr uint64_t kDefaultMaxUnzipFileSize = uint64_t{512} << 20;

// An archive refused for a fault of its own: it is not a ZIP archive, it is damaged, its
// password is not the one given, or a member is refused (see UnpackArchive). Unpacking it
// again can never succeed.
class ArchiveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The files of one archive in a working folder of their own, ".halvex-unzip-" and a unique
// ending inside the folder given to UnpackArchive. The working folder goes, with everything in
// it, when the object goes, whatever happened meanwhile; nothing of the archive ever lies
// among that folder's other files. Movable, not copyable.
class UnpackedArchive {
 public:
  UnpackedArchive(UnpackedArchive&& other) noexcept;
  UnpackedArchive& operator=(UnpackedArchive&&) = delete;
  UnpackedArchive(const UnpackedArchive&) = delete;
  ~UnpackedArchive();

  // The working folder, ending in "/".
  const std::string& folder() const { return folder_; }
  // The files unpacked, relative to folder() with "/" between folders, each once, in archive
  // order (a later member of the same name replaced an earlier one).
  const std::vector<std::string>& files() const { return files_; }
  // The folders the archive names as members of their own, in the same form.
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  friend UnpackedArchive UnpackArchive(const std::string&, const std::string&, const std::string&,
                                       uint64_t);
  explicit UnpackedArchive(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;  // empty once moved from
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

// Unpacks every member of `archive` into a working folder inside `folder` (ends in "/"),
// recreating the folders stored in it and keeping the stored modification time and read-only
// mark (or the owner's Unix permission bits; no one else may read what was received).
// Before anything is written the archive is refused as a whole when a member
//   - has a name that is absolute, has a drive or a ".." part, holds a NUL byte, or begins
//     with ".halvex-" (the intake's own files),
//   - is a symbolic link,
//   - holds data without being encrypted while a password is given (the password is the
//     proof of the archive's origin),
//   - declares more than `max_file_size` bytes unpacked,
// or when it holds no file, or when the files together declare more than the free space of
// the folder's file system. A member that unpacks to more than it declares is refused when it
// passes that size. No folder on the way may be a symbolic link.
// Throws ArchiveRefused for a fault of the archive itself, the reason in its text; any other
// exception is a cause outside the archive (too little free space, the archive or the folder
// cannot be opened, a write that fails), which may be gone at a later try. Nothing of the
// archive stays after an exception.
UnpackedArchive UnpackArchive(const std::string& archive, const std::string& folder,
                              const std::string& password,
                              uint64_t max_file_size = kDefaultMaxUnzipFileSize);

// Removes the working folders of UnpackArchive that a process killed while it unpacked, or
// before it removed them, left in `folder` (ends in "/"). REQUIRES: no one unpacks into
// `folder` meanwhile.
void RemoveLeftUnpackFolders(const std::string& folder);

// Extracts every member of `archive` into `target_folder`, under the checks of UnpackArchive,
// replacing existing files. True when at least one file was extracted; false on any error,
// with the reason in *error when given. `files`, when given, receives the names of the files
// extracted, relative to the target folder with "/" between folders. Never throws.
//
// All or nothing: the members are unpacked into a working folder inside the target folder
// and moved into place only when every one of them unpacked whole; a failure leaves the
// target folder as it was.
bool UnZipArchive(const std::string& archive, const std::string& target_folder,
                  const std::string& password, std::string* error = nullptr,
                  uint64_t max_file_size = kDefaultMaxUnzipFileSize,
                  std::vector<std::string>* files = nullptr);

}  // namespace halvex
