#include "common/data_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace halvex {
namespace {

std::string FolderFromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::string(value) + "/";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void GiveToFolderOwner(const std::string& path) {
  if (geteuid() != 0) return;
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0 || folder.st_uid == 0) return;
  if (chown(path.c_str(), folder.st_uid, folder.st_gid) != 0) {
    // The file stays root's; its writer says so when it cannot write.
  }
}

std::string LogFolder() { return FolderFromEnv("HALVEX_LOG_DIR", "/var/log/halvex/"); }

std::string DataRoot() { return FolderFromEnv("HALVEX_DATA_DIR", "/var/lib/halvex/"); }

std::string ProgramDataFolder(const std::string& program) { return DataRoot() + program + "/"; }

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
  if (!IsFolder(folder)) {
    throw std::runtime_error("Cannot create folder \"" + folder + "\". " + std::strerror(ENOTDIR));
  }
}

}  // namespace halvex
