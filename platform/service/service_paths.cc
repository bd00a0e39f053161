/*
 * Turns a service name and a run folder into the paths of the service's control files, and reads
 * what those files say. The paths come first: RunFilesFor checks and folds the name, and its
 * results feed the lock probe and the exit file functions. Nothing is cached, so each call sees
 * the files as they are at that moment.
 */
#include "platform/service/service_paths.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/service/service_error.h"

namespace halvex::platform {

std::string ServiceKeyPath(const std::string& service_name) { return kServicesKey + service_name; }

std::string DefaultRunDir() {
  const char* dir = std::getenv("HALVEX_RUN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/run/halvex";
}

ServiceRunFiles RunFilesFor(const std::string& run_dir, const std::string& service_name) {
  if (service_name.empty() || service_name == "." || service_name == "..") {
    throw ServiceError(kErrorInvalidName);
  }
  std::string base;
  for (unsigned char c : service_name) {
    // Windows forbids "/" and "\" in service names; control characters have no place in a
    // file name either.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) throw ServiceError(kErrorInvalidName);
    // Only ASCII letters are folded, so "Spooler" and "SPOOLER" share one set of files, while
    // bytes from 0x80 up pass unchanged.
    base += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  }
  std::string dir = run_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  base = dir + "/" + base;
  ServiceRunFiles files{base + ".lock", base + ".sock", base + ".exit", base + ".supervisor",
                        base + ".restart"};
  // Equality fails too, because the path needs room for its terminating NUL: with a 108-byte
  // sun_path, 107 characters is the longest that passes.
  if (files.socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw ServiceError(kErrorInvalidName,
                       "The control socket path is too long for a Unix socket: " + files.socket);
  }
  return files;
}

int LockHolderPid(const std::string& lock_path) {
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock probe {};
  // Probing for a write lock makes any lock of another process conflict. The caller's own locks
  // are not reported, and the close below would drop them, so the holder must not probe its own
  // file.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  int pid = 0;
  // F_GETLK asks whether a lock would conflict and by whom, without taking one.
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) pid = probe.l_pid;
  close(fd);
  return pid;
}

std::optional<ServiceExitCodes> ReadExitFile(const std::string& path) {
  std::ifstream in(path);
  ServiceExitCodes codes;
  // Both numbers must parse, but the reason may be absent: getline then leaves it empty and the
  // codes still count.
  if (!(in >> codes.win32_exit_code >> codes.service_specific_exit_code)) return std::nullopt;
  in.ignore(1);  // the end of the first line
  std::getline(in, codes.reason);
  return codes;
}

bool WriteExitFile(const std::string& path, const ServiceExitCodes& codes) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    std::string reason = codes.reason;
    // ReadExitFile takes a single line as the reason, so a line break inside it would cut the text
    // short.
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    out << codes.win32_exit_code << ' ' << codes.service_specific_exit_code << '\n' << reason;
    if (!reason.empty()) out << '\n';
    // Flushing here exposes a failed write before the rename, so the previous file stays in place.
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace halvex::platform
