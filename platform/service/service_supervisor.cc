#include "platform/service/service_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/service_account.h"
#include "platform/service/service_host.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_paths.h"

extern char** environ;

namespace halvex::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadyFd = ServiceHost::kReadyFd;
constexpr int kExecErrorFd = kReadyFd + 1;  // where the child reports a failed exec
constexpr size_t kMaxLaunchFailure = 512;

// The ready descriptor the manager handed over; taken out of the environment.
int TakeReadyFd() {
  int fd = -1;
  if (const char* text = std::getenv(ServiceHost::kReadyFdVariable)) {
    if (std::atoi(text) == kReadyFd && fcntl(kReadyFd, F_GETFD) >= 0) {
      fd = kReadyFd;
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  return fd;
}

// How a child ended, for the events: "killed by signal 9 (SIGKILL)", "exited with code 3".
std::string DescribeEnd(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = sigabbrev_np(signal_number);
    return "killed by signal " + std::to_string(signal_number) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "exited with code " + std::to_string(WEXITSTATUS(status)) +
         " without stopping as a service";
}

std::string WindowText() {
  return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kRestartWindow).count()) +
         " minutes";
}

class Supervisor {
 public:
  Supervisor(std::string name, std::string user)
      : name_(std::move(name)), user_(std::move(user)), ready_(TakeReadyFd()) {
    for (char** entry = environ; *entry != nullptr; ++entry) environment_.emplace_back(*entry);
  }

  int Run();

 private:
  bool Prepare();
  // Runs the program; nullopt when it could not (reported).
  std::optional<pid_t> Spawn();
  // Waits until the child has ended; its wait status.
  int WaitForEnd(pid_t child);
  // Waits the restart delay; false when a stop came meanwhile.
  bool WaitRestartDelay();
  // Whether the program `child` came up as the service: it took the service's lock, which holds
  // the process id of its holder.
  bool CameUp(pid_t child) const {
    std::ifstream lock(files_.lock);
    pid_t holder = 0;
    return lock >> holder && holder == child;
  }
  // After an end without the exit file: true when the program is to run again.
  bool AfterUnexpectedEnd(const std::string& how);
  // Tells the manager (on the first run), leaves the exit file (once the service is ours) and
  // writes the event.
  void Fail(uint32_t code, const std::string& text, bool log = true);
  void Event(EventType type, uint32_t id, const std::string& text) const {
    EventLog(kSupervisorEventSource).Write(type, 0, id, text);
  }

  const std::string name_;
  const std::string user_;
  UniqueFd ready_;
  std::vector<std::string> environment_;
  ServiceRunFiles files_;
  UniqueFd lock_;
  UniqueFd signals_;
  bool stop_requested_ = false;
  std::deque<Clock::time_point> restarts_;
};

void Supervisor::Fail(uint32_t code, const std::string& text, bool log) {
  if (ready_) {
    const std::string message = EncodeLaunchFailure(code, text);
    ssize_t ignored = write(ready_.get(), message.data(), message.size());
    (void)ignored;
    ready_.reset();
  }
  if (lock_) WriteExitFile(files_.exit, {code, 0, text});
  if (!log) return;
  Event(EventType::kError, kEventServiceStartFailed,
        "The service " + name_ + " failed to start due to the following error: " + text);
}

bool Supervisor::Prepare() {
  try {
    files_ = RunFilesFor(DefaultRunDir(), name_);
    const ServiceAccount account = ResolveServiceAccount(".\\" + user_);
    BecomeServiceAccount(account);
  } catch (const ServiceError& e) {
    Fail(e.code(), e.what());
    return false;
  }
  lock_.reset(open(files_.supervisor.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  if (!lock_) {
    const std::string text = "Cannot open " + files_.supervisor + ": " + std::strerror(errno);
    Fail(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) + " " + text);
    return false;
  }
  if (fcntl(lock_.get(), F_SETLK, &whole_file) != 0) {
    lock_.reset();  // another supervisor has the service: its exit file is not ours
    Fail(kErrorServiceAlreadyRunning, ServiceErrorText(kErrorServiceAlreadyRunning), false);
    return false;
  }
  // What an earlier run left no longer applies: the service is being started.
  unlink(files_.exit.c_str());
  unlink(files_.restart.c_str());
  const std::string pid_text = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_.get(), 0) != 0 || write(lock_.get(), pid_text.data(), pid_text.size()) !=
                                            static_cast<ssize_t>(pid_text.size())) {
    // The lock is what counts; the pid in it is for administrators.
  }
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, sig);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  signals_.reset(signalfd(-1, &watched, SFD_CLOEXEC));
  if (!signals_) {
    Fail(kErrorAccessDenied, std::string("signalfd: ") + std::strerror(errno));
    return false;
  }
  return true;
}

std::optional<pid_t> Supervisor::Spawn() {
  ServiceConfig config;
  try {
    config = ServiceManager().Open(name_);
  } catch (const std::exception& e) {
    Fail(kErrorServiceDoesNotExist, e.what());
    return std::nullopt;
  }
  if (config.marked_for_delete) {
    Fail(kErrorServiceMarkedForDelete, ServiceErrorText(kErrorServiceMarkedForDelete));
    return std::nullopt;
  }
  if (config.image_path.empty()) {
    Fail(kErrorFileNotFound, ServiceErrorText(kErrorFileNotFound));
    return std::nullopt;
  }
  // The first run gets the manager's ready descriptor; later runs have none.
  const bool first = static_cast<bool>(ready_);
  std::vector<std::string> environment;
  for (const std::string& entry : environment_) {
    if (!first && entry.rfind(std::string(ServiceHost::kReadyFdVariable) + "=", 0) == 0) continue;
    environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = config.image_path;
  char* argv[] = {path.data(), nullptr};

  unlink(files_.exit.c_str());  // an exit file after the run is the run's own
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    Fail(kErrorAccessDenied, std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(exec_error[0]);
    close(exec_error[1]);
    Fail(kErrorAccessDenied, std::string("fork: ") + std::strerror(error));
    return std::nullopt;
  }
  if (child == 0) {
    // Out of the way of the descriptors the program gets, then each in its place.
    const int error_fd = fcntl(exec_error[1], F_DUPFD_CLOEXEC, 64);
    const int ready_fd = first ? fcntl(ready_.get(), F_DUPFD, 65) : -1;
    if (first) {
      dup2(ready_fd, kReadyFd);
    } else {
      close(kReadyFd);
    }
    dup2(error_fd, kExecErrorFd);
    fcntl(kExecErrorFd, F_SETFD, FD_CLOEXEC);
    close_range(kExecErrorFd + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), argv, envp.data());
    const int error = errno;
    ssize_t ignored = write(kExecErrorFd, &error, sizeof(error));
    (void)ignored;
    _exit(127);
  }
  close(exec_error[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(exec_error[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(exec_error[0]);
  if (got == static_cast<ssize_t>(sizeof(error))) {
    int ignored = 0;
    while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (error == ENOENT || error == ENOTDIR) {
      Fail(kErrorFileNotFound,
           ServiceErrorText(kErrorFileNotFound) + " (" + config.image_path + ")");
    } else {
      Fail(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) + " (" + config.image_path +
                                   ": " + std::strerror(error) + ")");
    }
    return std::nullopt;
  }
  ready_.reset();  // the program holds it now, and closes it when it is up
  return child;
}

int Supervisor::WaitForEnd(pid_t child) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    pollfd watched{signals_.get(), POLLIN, 0};
    if (poll(&watched, 1, -1) < 0) continue;
    signalfd_siginfo info{};
    if (read(signals_.get(), &info, sizeof(info)) != sizeof(info)) continue;
    if ((info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) && !stop_requested_) {
      stop_requested_ = true;
      kill(child, SIGTERM);  // the program stops as its stop control stops it
    }
  }
}

bool Supervisor::WaitRestartDelay() {
  const auto deadline = Clock::now() + kRestartDelay;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd watched{signals_.get(), POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
    signalfd_siginfo info{};
    if (read(signals_.get(), &info, sizeof(info)) != sizeof(info)) continue;
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
      stop_requested_ = true;
      return false;
    }
  }
}

bool Supervisor::AfterUnexpectedEnd(const std::string& how) {
  const auto now = Clock::now();
  while (!restarts_.empty() && now - restarts_.front() > kRestartWindow) restarts_.pop_front();
  const std::string ended = "The service " + name_ + " terminated unexpectedly (" + how + ")";
  if (restarts_.size() >= static_cast<size_t>(kRestartLimit)) {
    const std::string reason =
        ended + ". It has done this " + std::to_string(restarts_.size() + 1) + " times within " +
        WindowText() + " and is not started again until an administrator starts it.";
    WriteExitFile(files_.exit, {kErrorProcessAborted, 0, reason});
    Event(EventType::kError, kEventServiceGivenUp, reason);
    return false;
  }
  const std::string delay = std::to_string(kRestartDelay.count()) + " seconds";
  WriteExitFile(files_.restart,
                {kErrorProcessAborted, 0, ended + ". It is started again in " + delay + "."});
  const bool stopped = !WaitRestartDelay();
  if (stopped) {
    WriteExitFile(files_.exit, {kErrorProcessAborted, 0,
                                ended + ". It was not started again: a stop was requested."});
  }
  unlink(files_.restart.c_str());
  if (stopped) return false;
  restarts_.push_back(Clock::now());
  return true;
}

int Supervisor::Run() {
  if (!Prepare()) return 1;
  std::string how;
  for (bool first = true;; first = false) {
    const std::optional<pid_t> child = Spawn();
    if (!child) return first ? 1 : 0;
    if (!first) {
      Event(EventType::kError, kEventServiceRestarted,
            "The service " + name_ + " terminated unexpectedly (" + how + "). It has done this " +
                std::to_string(restarts_.size()) + " time(s) within " + WindowText() +
                ". It was started again after " + std::to_string(kRestartDelay.count()) +
                " seconds (process " + std::to_string(*child) + ").");
    }
    const int status = WaitForEnd(*child);
    if (stop_requested_) return 0;
    struct stat exit_file {};
    if (stat(files_.exit.c_str(), &exit_file) == 0) return 0;  // it ended as a service
    how = DescribeEnd(status);
    if (!CameUp(*child)) {
      // Not a service that ended, but a program that never became one: running it again
      // would fail again.
      const std::string reason = "The program of the service " + name_ +
                                 " ended before it ran as a service (" + how +
                                 "); it is not started again.";
      WriteExitFile(files_.exit, {kErrorProcessAborted, 0, reason});
      Event(EventType::kError, kEventServiceStartFailed, reason);
      return 0;
    }
    if (!AfterUnexpectedEnd(how)) return 0;
  }
}

}  // namespace

int RunServiceSupervisor(const std::string& service_name, const std::string& user) {
  Supervisor supervisor(service_name, user);
  return supervisor.Run();
}

std::string EncodeLaunchFailure(uint32_t code, const std::string& text) {
  std::string message(reinterpret_cast<const char*>(&code), sizeof(code));
  message += text.substr(0, kMaxLaunchFailure - sizeof(code));
  return message;
}

std::optional<ServiceError> DecodeLaunchFailure(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  uint32_t code = kErrorAccessDenied;
  if (bytes.size() >= sizeof(code)) std::memcpy(&code, bytes.data(), sizeof(code));
  const std::string text = bytes.size() > sizeof(code) ? bytes.substr(sizeof(code)) : "";
  return text.empty() ? ServiceError(code) : ServiceError(code, text);
}

}  // namespace halvex::platform
