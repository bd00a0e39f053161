/*
 * Hosts one service object in the calling process and splits its work over three threads. Run
 * takes an exclusive file lock first, because the lock makes the socket and exit files its own to
 * replace. A control thread then polls a wake event, the stop signals and the listening socket,
 * and passes what arrives to the service, while a second thread runs the service body and the
 * calling thread runs the io_context. At the end the service thread is joined, the exit codes are
 * written, and only then are the control thread and socket taken down.
 */
#include "platform/service/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/service/service_error.h"
#include "platform/service/service_installer.h"
#include "platform/service/service_paths.h"
#include "platform/base/unique_fd.h"

namespace halvex::platform {
namespace {

// Reads errno at the time of the call, so call it before anything else that may change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The descriptor the manager waits on, taken out of the environment so that programs the
// service starts do not mistake themselves for services.
int TakeReadyFd() {
  int fd = -1;
  if (const char* text = std::getenv(ServiceHost::kReadyFdVariable)) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The whole text must be a number above the standard streams that names an open descriptor:
    // "3" passes if 3 is open, while "3x", "2" and an empty text leave fd at -1.
    if (end != text && *end == '\0' && value > 2 && fcntl(static_cast<int>(value), F_GETFD) >= 0) {
      fd = static_cast<int>(value);
      // A child program that inherited this descriptor would hold the pipe open, and the manager,
      // which waits for end of file, would not see it close.
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  unsetenv(ServiceHost::kReadyFdVariable);
  unsetenv(ServiceHost::kServiceNameVariable);
  return fd;
}

int ListenOn(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // A socket file left by an instance that died; ours now, since we hold the lock.
  unlink(path.c_str());
  // Only the owner may send controls, as only an administrator may on Windows.
  mode_t old_mask = umask(0077);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  umask(old_mask);
  if (bound != 0 || listen(fd, 16) != 0) {
    // close may overwrite errno, which Run turns into the logged reason.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

using ControlAcceptor = std::function<std::pair<uint32_t, ServiceStatus>(ServiceControl)>;

// One request line, one reply line. Peers other than root and the service's own user are
// refused, as controls on Windows need an administrator.
void ServeConnection(const Service& service, int fd, const ControlAcceptor& accept) {
  // The control thread serves one connection at a time, so a silent peer would otherwise hold up
  // stop signals and other controls. The two seconds apply to each recv or send, not to the whole
  // exchange.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::string request;
  char c;
  while (request.size() < 64 && recv(fd, &c, 1, 0) == 1 && c != '\n') request += c;
  if (!request.empty() && request.back() == '\r') request.pop_back();

  // Denial is the starting value, so a failed credential lookup or a foreign user gets it without
  // a further branch. An unknown word replaces just the code and keeps this status.
  std::pair<uint32_t, ServiceStatus> reply{kErrorAccessDenied, service.Status()};
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  bool trusted = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
                 (peer.uid == 0 || peer.uid == geteuid());
  if (trusted) {
    if (std::optional<ServiceControl> control = ParseServiceControlWord(request)) {
      reply = accept(*control);
    } else {
      reply.first = kErrorInvalidServiceControl;
    }
  }
  std::string line = EncodeControlReply(reply.first, reply.second) + "\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

int ServiceHost::Run(Service& service, bool foreground) {
  service.echo_events_to_stderr_ = foreground;
  UniqueFd ready(TakeReadyFd());  // closing it tells the manager we are up (or gone)

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before the first thread starts, since threads inherit the mask. In a thread that
  // left them unblocked, these signals would take their default action and end the process instead
  // of waiting for the signalfd.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ServiceRunFiles files;
  try {
    std::string run_dir = DefaultRunDir();
    files = RunFilesFor(run_dir, service.name());
    std::filesystem::create_directories(run_dir);
  } catch (const std::exception& e) {
    service.LogMessage(e.what());
    return 1;
  }

  // Opened without O_TRUNC, because another instance may hold the lock and its pid text must
  // survive; the file is emptied only once the lock is ours.
  UniqueFd lock(open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) {
    service.LogMessage(ErrnoText("Cannot open " + files.lock));
    return 1;
  }
  // Zero start and length cover the whole file however it grows. Such a lock belongs to the
  // process, and closing any descriptor of this file in the process drops it.
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  if (fcntl(lock.get(), F_SETLK, &whole_file) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      service.LogMessage(ServiceErrorText(kErrorServiceAlreadyRunning));
    } else {
      service.LogMessage(ErrnoText("Cannot lock " + files.lock));
    }
    return 1;
  }
  std::string pid_text = std::to_string(getpid()) + "\n";
  if (ftruncate(lock.get(), 0) != 0 || write(lock.get(), pid_text.data(), pid_text.size()) !=
                                           static_cast<ssize_t>(pid_text.size())) {
    service.LogMessage(ErrnoText("Cannot write " + files.lock));
    return 1;
  }
  // Done under the lock, so a refused second instance cannot erase it. A leftover file would also
  // make the manager report a starting service as stop pending.
  unlink(files.exit.c_str());  // the exit codes of the previous run no longer apply

  UniqueFd listener(ListenOn(files.socket));
  UniqueFd signals(signalfd(-1, &stop_signals, SFD_CLOEXEC));
  UniqueFd wake(eventfd(0, EFD_CLOEXEC));
  if (!listener || !signals || !wake) {
    const std::string text = ErrnoText("Cannot open the control socket " + files.socket);
    service.LogMessage(text);
    unlink(files.socket.c_str());
    WriteExitFile(files.exit, {kErrorExceptionInService, 0, text});
    return 1;
  }

  // Without the guard, run() would return whenever no work is outstanding, and the main loop below
  // would spin.
  service.work_guard_.emplace(boost::asio::make_work_guard(service.io_context_));
  std::thread control_thread([&] {
    pollfd watched[3] = {
        {wake.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    for (;;) {
      if (poll(watched, 3, -1) < 0) continue;  // EINTR
      // Checked first, so that shutdown wins over signals and connections that are still waiting.
      if (watched[0].revents != 0) return;
      if (watched[1].revents != 0) {
        signalfd_siginfo info;
        if (read(signals.get(), &info, sizeof(info)) > 0) service.RequestStopBySignal();
      }
      if (watched[2].revents != 0) {
        UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
          ServeConnection(service, connection.get(),
                          [&](ServiceControl control) { return service.AcceptControl(control); });
        }
      }
    }
  });
  // Ready means that controls are answered, not that the service has finished starting; its thread
  // begins only afterwards.
  ready.reset();

  std::thread service_thread([&] { service.RunServiceThread(); });

  // The main loop. An exception that escapes the program's own handlers is logged and the loop
  // goes on, as the application's message loop does; only the service thread ends it.
  for (;;) {
    try {
      service.io_context_.run();
    } catch (const std::exception& e) {
      service.LogMessage(std::string("Exception in the main loop: ") + e.what());
    } catch (...) {
      service.LogMessage("Exception in the main loop");
    }
    if (service.main_loop_done_) break;
    // After an exception the context is not stopped and run() can simply be called again; after a
    // stop it would return at once without this restart.
    if (service.io_context_.stopped()) service.io_context_.restart();
  }
  service_thread.join();

  ServiceStatus final_status = service.Status();
  // Written before the socket goes, because the manager reads a live process with no socket as
  // ending if this file exists and as starting if it does not.
  WriteExitFile(files.exit, {final_status.win32_exit_code, final_status.service_specific_exit_code,
                             service.StartFailure()});
  uint64_t one = 1;
  if (write(wake.get(), &one, sizeof(one)) != sizeof(one)) control_thread.detach();
  if (control_thread.joinable()) control_thread.join();
  // Closed after the control thread has ended, since that thread polls and accepts on this
  // descriptor.
  listener.reset();
  unlink(files.socket.c_str());
  DeleteServiceKeyIfMarked(service.name());
  return final_status.win32_exit_code == 0 ? 0 : 1;
}

}  // namespace halvex::platform
