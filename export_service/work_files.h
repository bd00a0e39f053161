// File operations of the export's folders: delivering a package into the exchange folder,
// moving it to "Back", creating a folder, and deleting a run's leftovers by mask.
//
// A package never appears half-written under its final name: it is written to a hidden
// temporary name in the target folder, flushed to disk and renamed; a move is a rename, and
// across file systems the same copy followed by deleting the source. Results are the system's
// error number (errno), 0 for success; nothing throws.
#pragma once

#include <string>
#include <vector>

namespace halvex {

// Copies `source` to `target`, replacing a file of that name.
int CopyFileAtomically(const std::string& source, const std::string& target);
// Moves `source` to `target`, replacing a file of that name.
int MoveFileReplacing(const std::string& source, const std::string& target);
// Flushes the bytes of the file `path` to disk.
int FlushFile(const std::string& path);

// Creates `folder` (one level) when it does not exist; true when it exists afterwards.
bool CreateFolderOneLevel(const std::string& folder);
bool FolderExists(const std::string& folder);

// Whether `name` matches `mask`, where "*" stands for any text and "?" for one character.
bool MatchesMask(const std::string& name, const std::string& mask);

// Deletes every regular file in the folder of `mask` whose name matches the name part of
// `mask`; hidden files (names beginning with ".") and folders are skipped; failures ignored.
// Returns the paths of the files deleted.
std::vector<std::string> DeleteFilesByMask(const std::string& mask);

}  // namespace halvex
