// Unpacking a received archive into a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// The largest file an archive may unpack to, unless the caller gives another limit.
inline constexpr uint64_t kDefaultMaxUnzipFileSize = uint64_t{512} << 20;

// Extracts every member of `archive` into `target_folder`, recreating the folders stored in
// it, replacing existing files and keeping the stored modification time and read-only mark
// (or the owner's Unix permission bits; no one else may read what was received). True when at least one file was extracted; false on any error,
// with the reason in *error when given. `files`, when given, receives the names of the files
// extracted, relative to the target folder with "/" between folders. Never throws.
//
// All or nothing: the members are unpacked into a working folder inside the target folder
// and moved into place only when every one of them unpacked whole; a failure leaves the
// target folder as it was. Before anything is written the archive is refused as a whole when
// a member
//   - has a name that is absolute, has a drive or a ".." part, holds a NUL byte, or begins
//     with ".halvex-" (the intake's own files),
//   - is a symbolic link,
//   - holds data without being encrypted while a password is given (the password is the
//     proof of the archive's origin),
//   - declares more than `max_file_size` bytes unpacked,
// or when the files together declare more than the free space of the target's file system.
// A member that unpacks to more than it declares is refused when it passes that size. No
// folder on the way may be a symbolic link.
bool UnZipArchive(const std::string& archive, const std::string& target_folder,
                  const std::string& password, std::string* error = nullptr,
                  uint64_t max_file_size = kDefaultMaxUnzipFileSize,
                  std::vector<std::string>* files = nullptr);

}  // namespace halvex
