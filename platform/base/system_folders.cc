#include "platform/base/system_folders.h"

#include <cstdlib>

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

}  // namespace halvex
