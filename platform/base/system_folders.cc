#include "platform/base/system_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace halvex {
namespace {

std::string FolderFromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::string(value) + "/";
}

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string LogFolder() { return FolderFromEnv("HALVEX_LOG_DIR", "/var/log/halvex/"); }

std::string DataRoot() { return FolderFromEnv("HALVEX_DATA_DIR", "/var/lib/halvex/"); }

void GiveToFolderOwner(const std::string& path) {
  if (geteuid() != 0) return;
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0 || folder.st_uid == 0) return;
  if (chown(path.c_str(), folder.st_uid, folder.st_gid) != 0) {
    // The file stays root's; its writer says so when it cannot write.
  }
}

}  // namespace halvex
