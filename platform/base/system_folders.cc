#include "platform/base/system_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/text.h"

namespace halvex {
namespace {

std::string FolderFromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::string(value) + "/";
}

}  // namespace

std::string LogFolder() { return FolderFromEnv("HALVEX_LOG_DIR", "/var/log/halvex/"); }

std::string DataRoot() { return FolderFromEnv("HALVEX_DATA_DIR", "/var/lib/halvex/"); }

void GiveToFolderOwner(const std::string& path) {
  if (geteuid() != 0) return;
  // The folder that holds it, ending in "/" ("" for a bare name: the current folder).
  const std::string holder = path.substr(0, path.size() - BaseName(path).size());
  struct stat folder {};
  if (stat(holder.empty() ? "." : holder.c_str(), &folder) != 0 || folder.st_uid == 0) return;
  if (chown(path.c_str(), folder.st_uid, folder.st_gid) != 0) {
    // The file stays root's; its writer says so when it cannot write.
  }
}

}  // namespace halvex
