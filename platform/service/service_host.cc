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
#include <optional>
#include <string>
#include <thread>

#include "platform/service/service_error.h"
#include "platform/service/service_installer.h"
#include "platform/service/service_paths.h"
#include "platform/base/unique_fd.h"

namespace halvex::platform {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The descriptor the manager waits on, taken out of the environment so that programs the
// service starts do not mistake themselves for services.
int TakeReadyFd() {
  int fd = -1;
  if (const char* text = std::getenv(ServiceHost::kReadyFdVariable)) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 2 && fcntl(static_cast<int>(value), F_GETFD) >= 0) {
      fd = static_cast<int>(value);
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
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// One request line of at most 64 bytes, without its line end.
std::string ReadControlRequest(int fd) {
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::string request;
  char c;
  while (request.size() < 64 && recv(fd, &c, 1, 0) == 1 && c != '\n') request += c;
  if (!request.empty() && request.back() == '\r') request.pop_back();
  return request;
}

// Peers other than root and the service's own user are refused, as controls on Windows need an
// administrator.
bool PeerMayControl(int fd) {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
         (peer.uid == 0 || peer.uid == geteuid());
}

sigset_t BlockStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stop_signals;
}

}  // namespace

// One run of one service, in the order of Run: the files of the run and the lock, the control
// channel, the control thread beside the service thread and the main loop, and what is left
// behind when the service has stopped. Any failing step has logged why.
class ServiceHost::HostedRun {
 public:
  explicit HostedRun(Service& service)
      : service_(service), ready_(TakeReadyFd()), stop_signals_(BlockStopSignals()) {}

  int Run() {
    if (!FindRunFiles() || !TakeLock() || !OpenControlChannel()) return 1;
    service_.work_guard_.emplace(boost::asio::make_work_guard(service_.io_context_));
    std::thread control_thread([this] { ServeControls(); });
    ready_.reset();
    std::thread service_thread([this] { service_.RunServiceThread(); });
    RunMainLoop();
    service_thread.join();
    return Finish(control_thread);
  }

 private:
  bool FindRunFiles();
  bool TakeLock();
  bool WritePid();
  bool OpenControlChannel();
  void ServeControls();
  void TakeStopSignal();
  // One request line, one reply line.
  void ServeConnection(int fd);
  void RunMainLoop();
  void StopControlThread(std::thread& control_thread);
  int Finish(std::thread& control_thread);

  Service& service_;
  UniqueFd ready_;  // closing it tells the manager we are up (or gone)
  sigset_t stop_signals_;
  ServiceRunFiles files_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd signals_;
  UniqueFd wake_;  // ends the control thread
};

bool ServiceHost::HostedRun::FindRunFiles() {
  try {
    std::string run_dir = DefaultRunDir();
    files_ = RunFilesFor(run_dir, service_.name());
    std::filesystem::create_directories(run_dir);
    return true;
  } catch (const std::exception& e) {
    service_.LogMessage(e.what());
    return false;
  }
}

// The lock on the whole lock file is what makes one instance of the service; the file holds the
// holder's process id.
bool ServiceHost::HostedRun::TakeLock() {
  lock_.reset(open(files_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock_) {
    service_.LogMessage(ErrnoText("Cannot open " + files_.lock));
    return false;
  }
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  if (fcntl(lock_.get(), F_SETLK, &whole_file) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      service_.LogMessage(ServiceErrorText(kErrorServiceAlreadyRunning));
    } else {
      service_.LogMessage(ErrnoText("Cannot lock " + files_.lock));
    }
    return false;
  }
  if (!WritePid()) return false;
  unlink(files_.exit.c_str());  // the exit codes of the previous run no longer apply
  return true;
}

bool ServiceHost::HostedRun::WritePid() {
  std::string pid_text = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_.get(), 0) != 0 || write(lock_.get(), pid_text.data(), pid_text.size()) !=
                                            static_cast<ssize_t>(pid_text.size())) {
    service_.LogMessage(ErrnoText("Cannot write " + files_.lock));
    return false;
  }
  return true;
}

bool ServiceHost::HostedRun::OpenControlChannel() {
  listener_.reset(ListenOn(files_.socket));
  signals_.reset(signalfd(-1, &stop_signals_, SFD_CLOEXEC));
  wake_.reset(eventfd(0, EFD_CLOEXEC));
  if (listener_ && signals_ && wake_) return true;
  const std::string text = ErrnoText("Cannot open the control socket " + files_.socket);
  service_.LogMessage(text);
  unlink(files_.socket.c_str());
  WriteExitFile(files_.exit, {kErrorExceptionInService, 0, text});
  return false;
}

// The control thread: stop signals and control requests, until woken to end.
void ServiceHost::HostedRun::ServeControls() {
  pollfd watched[3] = {
      {wake_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(watched, 3, -1) < 0) continue;  // EINTR
    if (watched[0].revents != 0) return;
    if (watched[1].revents != 0) TakeStopSignal();
    if (watched[2].revents != 0) {
      UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) ServeConnection(connection.get());
    }
  }
}

void ServiceHost::HostedRun::TakeStopSignal() {
  signalfd_siginfo info;
  if (read(signals_.get(), &info, sizeof(info)) > 0) service_.RequestStopBySignal();
}

void ServiceHost::HostedRun::ServeConnection(int fd) {
  std::string request = ReadControlRequest(fd);
  std::pair<uint32_t, ServiceStatus> reply{kErrorAccessDenied, service_.Status()};
  if (PeerMayControl(fd)) {
    if (std::optional<ServiceControl> control = ParseServiceControlWord(request)) {
      reply = service_.AcceptControl(*control);
    } else {
      reply.first = kErrorInvalidServiceControl;
    }
  }
  std::string line = EncodeControlReply(reply.first, reply.second) + "\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

// An exception that escapes the program's own handlers is logged and the loop goes on, as the
// application's message loop does; only the service thread ends it.
void ServiceHost::HostedRun::RunMainLoop() {
  for (;;) {
    try {
      service_.io_context_.run();
    } catch (const std::exception& e) {
      service_.LogMessage(std::string("Exception in the main loop: ") + e.what());
    } catch (...) {
      service_.LogMessage("Exception in the main loop");
    }
    if (service_.main_loop_done_) break;
    if (service_.io_context_.stopped()) service_.io_context_.restart();
  }
}

void ServiceHost::HostedRun::StopControlThread(std::thread& control_thread) {
  uint64_t one = 1;
  if (write(wake_.get(), &one, sizeof(one)) != sizeof(one)) control_thread.detach();
  if (control_thread.joinable()) control_thread.join();
}

// Leaves the exit codes for the manager, closes the control channel and removes the service's
// key when it was marked for deletion while it ran.
int ServiceHost::HostedRun::Finish(std::thread& control_thread) {
  ServiceStatus final_status = service_.Status();
  WriteExitFile(files_.exit, {final_status.win32_exit_code, final_status.service_specific_exit_code,
                              service_.StartFailure()});
  StopControlThread(control_thread);
  listener_.reset();
  unlink(files_.socket.c_str());
  DeleteServiceKeyIfMarked(service_.name());
  return final_status.win32_exit_code == 0 ? 0 : 1;
}

int ServiceHost::Run(Service& service, bool foreground) {
  service.echo_events_to_stderr_ = foreground;
  HostedRun run(service);
  return run.Run();
}

}  // namespace halvex::platform
