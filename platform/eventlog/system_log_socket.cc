#include "platform/eventlog/system_log_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace halvex::platform {
namespace {

constexpr int kFacilityDaemon = 3 << 3;

// "Mmm dd hh:mm:ss" of the local time, the day padded with a blank, as syslog(3) writes it; the
// month's name in English whatever the process's locale.
std::string SyslogTime() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12],
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

// A log that takes nothing for this long counts as not reachable, so that an event never holds
// up its program for good.
constexpr timeval kSendTimeout{2, 0};

class Socket {
 public:
  explicit Socket(int type) : fd_(socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// 0 when connected, else the error.
int ConnectTo(const Socket& socket, const std::string& path) {
  if (socket.fd() < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno;
  }
  return 0;
}

int SendAll(const Socket& socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sent += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string SystemLogSocketPath() {
  const char* path = std::getenv("HALVEX_SYSLOG_SOCKET");
  return path != nullptr ? std::string(path) : std::string("/dev/log");
}

int SendToSystemLog(const std::string& socket_path, int severity, std::string_view ident,
                    std::string_view text) {
  std::string message = "<" + std::to_string(kFacilityDaemon | severity) + ">" + SyslogTime() +
                        " " + std::string(ident) + "[" + std::to_string(getpid()) +
                        "]: " + std::string(text);
  Socket datagram(SOCK_DGRAM);
  int error = ConnectTo(datagram, socket_path);
  if (error == 0) {
    // One datagram is one message: a short send cannot happen, a refused one is the error.
    const ssize_t n = send(datagram.fd(), message.data(), message.size(), MSG_NOSIGNAL);
    return n < 0 ? errno : 0;
  }
  if (error != EPROTOTYPE) return error;
  Socket stream(SOCK_STREAM);
  error = ConnectTo(stream, socket_path);
  if (error != 0) return error;
  message.push_back('\0');
  return SendAll(stream, message);
}

}  // namespace halvex::platform
