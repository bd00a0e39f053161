// Unpacking a received archive into a folder.
#pragma once

#include <string>

namespace halvex {

// Extracts every member of `archive` into `target_folder`, recreating the folders stored in
// it, replacing existing files and keeping the stored modification time and read-only mark
// (or Unix permission bits). True when at least one file was extracted; false on any error
// (a wrong password, damaged data, a file that cannot be written), with the reason in *error
// when given. Files extracted before an error stay.
//
// Names from the archive never reach outside the target folder: an archive holding a member
// whose name is absolute, has a drive or a ".." part is refused as a whole before anything is
// written, and no folder on the way may be a symbolic link. Never throws.
bool UnZipArchive(const std::string& archive, const std::string& target_folder,
                  const std::string& password, std::string* error = nullptr);

}  // namespace halvex
