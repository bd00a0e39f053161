/*
 * Creates a folder path from the top down, one mkdir per prefix, then checks that the result
 * really is a folder.
 */
#include "common/data_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvex {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ProgramDataFolder(const std::string& program) { return DataRoot() + program + "/"; }

// "/a/b/" tries "/a", then "/a/b"; the last pass ends in a slash and is skipped.
void CreateDataFolder(const std::string& folder) {
  // Every prefix ending before a slash, then the whole path; doubled slashes are harmless.
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    const std::string part = folder.substr(0, pos);
    if (!part.empty() && part.back() != '/') {
      if (mkdir(part.c_str(), 0750) == 0) {
        GiveToFolderOwner(part);
      } else if (errno != EEXIST) {
        throw std::runtime_error("Cannot create folder \"" + part + "\". " + std::strerror(errno));
      }
    }
    if (pos == std::string::npos) break;
  }
  // EEXIST is accepted above even when a plain file has the name, so this check is what rejects
  // it.
  if (!IsFolder(folder)) {
    throw std::runtime_error("Cannot create folder \"" + folder + "\". " + std::strerror(ENOTDIR));
  }
}

}  // namespace halvex
