#include "common/module_path.h"

#include <unistd.h>

#include <vector>

namespace halvex {

std::string GetModulePath() {
  // The link's length is not known beforehand; grow the buffer until the path fits.
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramFolder() { return FolderOf(GetModulePath()); }

}  // namespace halvex
