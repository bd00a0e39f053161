// Files of the import folder: saving a received file there under a name from outside, and
// whether another process still holds a file.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// The last part of a file name from outside, after the last "/" or "\"; "" when nothing usable
// is left ("", "." and ".." are not names of a file in the folder).
std::string LastNamePart(std::string_view file_name);

// Saves `bytes` as folder + name, replacing a file of that name: written beside it under a
// temporary name, flushed to disk and renamed over it, so that the file is either the old or
// the whole new one and is on disk before the caller acts on it (deletes the letter).
// REQUIRES: name is a LastNamePart; folder ends in "/". Throws std::system_error carrying the
// operating system's error code (EINVAL for an empty name).
void SaveFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes);

// True when the file can be opened for reading and writing and no one else holds a lock on it
// (our writers take flock locks for the share modes); the file is closed again at once.
bool FileIsFree(const std::string& path);

}  // namespace halvex
