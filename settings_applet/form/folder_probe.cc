#include "settings_applet/form/folder_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace halvex::applet {

bool CanCreateFileIn(const std::string& folder) {
  if (folder.empty()) return false;
  std::string base = folder;
  if (base.back() != '/') base += '/';
  // O_EXCL: an existing file of the name fails the open instead of being truncated or shared.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        base + (attempt == 0 ? std::string("temp") : "temp" + std::to_string(attempt)) + ".tmp";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace halvex::applet
