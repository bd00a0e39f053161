// Files of the import folder: the names of intake archives and of the intake's own files,
// saving a received file there under a name from outside, and whether another process still
// holds a file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Names beginning so are the intake's own working files (its record, temporary files and
// folders); nothing from outside is ever saved or unpacked under such a name.
inline constexpr char kIntakeWorkFilePrefix[] = ".halvex-";
bool IsIntakeWorkFileName(std::string_view name);

// "HalvexWebExport_" + any text + ".zip", letter case aside.
bool IsIntakeArchiveName(std::string_view name);

// The last part of a file name from outside, after the last "/" or "\"; "" when nothing usable
// is left ("", "." and ".." are not names of a file in the folder, nor is a name holding a NUL
// byte, at which the system would end it).
std::string LastNamePart(std::string_view file_name);

// A content handed over piece by piece: calls `put` with each piece in turn, and may throw
// std::system_error when it cannot be read.
using ContentPieces = std::function<void(const std::function<void(std::string_view)>& put)>;

// Saves a received attachment as folder + name, mode 0600: written beside it under a
// temporary name, flushed to disk and renamed into place, so that the file is either absent
// (or the old one) or the whole new one, and is on disk before the caller acts on it (deletes
// the letter). A symbolic link is never followed. Only an intake archive that is a plain file
// is replaced; any other file of that name stays and the attachment is refused (EEXIST), as
// is a name of the intake's own files (EPERM).
// REQUIRES: name is a LastNamePart; folder ends in "/". Throws std::system_error carrying the
// operating system's error code (EINVAL for an empty name) and the reason, or the error of
// `content`.
void SaveAttachment(const std::string& folder, const std::string& name,
                    const ContentPieces& content);

// Saves a file of the intake's own making (the copy of a letter) as folder + name, mode 0600,
// replacing a file of that name (a link is replaced, not followed), in the same safe way.
void SaveFileInFolder(const std::string& folder, const std::string& name,
                      const ContentPieces& content);
void SaveFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes);

// Saves one of the intake's own working files (see kIntakeWorkFilePrefix) in the same safe
// way, replacing the old one.
void SaveIntakeWorkFile(const std::string& folder, const std::string& name, std::string_view bytes);

// The paths of the entries of `folder` (ends in "/") whose names begin with `prefix` (one of the
// intake's own) and whose file type (S_IFREG, S_IFDIR, ...) is `type`, links not followed: what
// a killed process left of its working files. A folder that cannot be read holds none.
std::vector<std::string> WorkEntriesLeft(const std::string& folder, std::string_view prefix,
                                         mode_t type);

// Removes the temporary files of saves that never ended (the service was killed while it
// wrote one: a save renames its file into place only when it is whole). Only for a folder
// in which no save is under way.
void RemoveLeftSaveFiles(const std::string& folder);

// Reads the whole file, handing its bytes to `piece` in turn. Throws std::system_error carrying
// the operating system's error code, its text naming the file.
void ReadFileInPieces(const std::string& path, const std::function<void(std::string_view)>& piece);

// The content digest (common/content_digest.h) of a whole file. Throws std::system_error when
// the file cannot be read.
std::string FileContentDigest(const std::string& path);

// Moves the file folder + name into `to_folder` (ends in "/", on the same file system) without
// replacing anything there. When `to_folder` already holds that name, a file with the same
// bytes stays as it is and folder + name is removed; a file with other bytes stays too, and the
// moved one is named with " (2)", " (3)", ... before its extension. Returns the name it has in
// `to_folder`. Throws std::system_error carrying the operating system's error code; the file
// then stays where it was.
std::string MoveFileKeepingOthers(const std::string& folder, const std::string& name,
                                  const std::string& to_folder);

// True when the file can be opened for reading and writing and no other process has it open
// (with or without a lock: a write lease is granted only then); the file is closed again at
// once. A symbolic link is never free.
bool FileIsFree(const std::string& path);

}  // namespace halvex
