#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/service/service_account.h"
#include "platform/service/service_environment.h"
#include "platform/service/service_error.h"
#include "platform/service/service_host.h"
#include "platform/service/service_installer.h"
#include "platform/service/service_paths.h"
#include "platform/service/service_supervisor.h"

namespace halvex::platform {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr int kReplyTimeoutSeconds = 5;
constexpr std::chrono::seconds kReplyTimeout{kReplyTimeoutSeconds};
constexpr int kServiceReadyFd = ServiceHost::kReadyFd;

// One control over the service's socket. nullopt when no service listens there.
std::optional<std::pair<uint32_t, ServiceStatus>> SendControl(const std::string& socket_path,
                                                              ServiceControl control) {
  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) throw ServiceError(kErrorAccessDenied, std::strerror(errno));
  timeval timeout{kReplyTimeoutSeconds, 0};
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return std::nullopt;
    if (errno == EACCES || errno == EPERM) throw ServiceError(kErrorAccessDenied);
    throw ServiceError(kErrorServiceRequestTimeout);
  }
  std::string request = ServiceControlWord(control) + "\n";
  if (send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;  // the service closed its socket as we came: it is ending
  }
  std::string line;
  char c = 0;
  while (line.size() < 256 && recv(sock.get(), &c, 1, 0) == 1 && c != '\n') line += c;
  if (c != '\n' && line.empty()) return std::nullopt;  // closed without an answer: ending
  auto reply = ParseControlReply(line);
  if (!reply) throw ServiceError(kErrorServiceRequestTimeout);
  return reply;
}

// Whether the service's supervisor is there and has the service still to start (at first or
// again): it has not ended as a service, and the supervisor has not given up (no exit file).
bool SupervisorStartsIt(const ServiceRunFiles& files) {
  return LockHolderPid(files.supervisor) != 0 && access(files.exit.c_str(), F_OK) != 0;
}

// The environment of a started service: the service environment (service_environment.h),
// never the caller's, with the registry store and run folder the manager uses, and the two
// variables that make the program run as the service.
std::vector<std::string> LaunchEnvironment(const std::string& name,
                                           const std::string& registry_store_path,
                                           const std::string& run_dir) {
  std::vector<std::string> result;
  try {
    for (std::string& entry : ServiceEnvironment()) {
      if (entry.rfind("HALVEX_REGISTRY=", 0) != 0 && entry.rfind("HALVEX_RUN_DIR=", 0) != 0) {
        result.push_back(std::move(entry));
      }
    }
  } catch (const EnvironmentFileError& e) {
    throw ServiceError(kErrorInvalidData, e.what());
  }
  result.push_back("HALVEX_REGISTRY=" + registry_store_path);
  result.push_back("HALVEX_RUN_DIR=" + run_dir);
  result.push_back(std::string(ServiceHost::kServiceNameVariable) + "=" + name);
  result.push_back(std::string(ServiceHost::kReadyFdVariable) + "=" +
                   std::to_string(kServiceReadyFd));
  return result;
}

// The supervisor program that runs and watches the started service.
std::string SupervisorProgram() {
  const char* program = std::getenv("HALVEX_SC_PROGRAM");
  if (program != nullptr && *program != '\0') return program;
  const std::string beside =
      std::filesystem::path(CurrentExecutablePath()).replace_filename("halvex-sc").string();
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return HALVEX_INSTALLED_SUPERVISOR;
}

// The run folder, made when missing: it belongs to the services' account (0750), so that the
// services make their control files there and no other user looks in. A folder that exists is
// left as it is.
void PrepareRunFolder(const std::string& run_dir, const ServiceAccount& account) {
  struct stat st {};
  if (stat(run_dir.c_str(), &st) == 0) return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(run_dir).parent_path(), ignored);
  if (mkdir(run_dir.c_str(), 0750) != 0) {
    if (errno == EEXIST) return;
    throw ServiceError(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) +
                                               " (cannot make the run folder " + run_dir + ": " +
                                               std::strerror(errno) + ")");
  }
  if (geteuid() == 0 && chown(run_dir.c_str(), account.uid, account.gid) != 0) {
    throw ServiceError(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) +
                                               " (cannot give the run folder " + run_dir + " to " +
                                               account.user + ": " + std::strerror(errno) + ")");
  }
  chmod(run_dir.c_str(), 0750);  // whatever the umask
}

// In the supervisor's process, between fork and exec: only async-signal-safe calls. keep_stderr:
// the supervisor and the service write to the caller's standard error (the journal of the unit
// that started them) what their event log cannot hand to the system log. `not_found` and
// `denied` are the reports for an exec that fails, made before the fork.
[[noreturn]] void ExecSupervisor(const char* path, char* const* argv, char* const* envp,
                                 int ready_fd, bool keep_stderr, const std::string& not_found,
                                 const std::string& denied) {
  if (ready_fd != kServiceReadyFd) {
    dup2(ready_fd, kServiceReadyFd);  // the copy does not carry close-on-exec
  } else {
    fcntl(ready_fd, F_SETFD, 0);
  }
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (!keep_stderr) dup2(null_fd, 2);
  }
  if (close_range(kServiceReadyFd + 1, ~0U, 0) != 0) {
    for (int fd = kServiceReadyFd + 1; fd < 65536; ++fd) close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  if (chdir("/") != 0) {
    // The working folder is a courtesy; the programs run from any folder.
  }
  execve(path, argv, envp);
  const std::string& report = errno == ENOENT || errno == ENOTDIR ? not_found : denied;
  ssize_t ignored = write(kServiceReadyFd, report.data(), report.size());
  (void)ignored;
  _exit(127);
}

}  // namespace

ServiceManager::ServiceManager() : ServiceManager(DefaultRegistryStorePath(), DefaultRunDir()) {}

ServiceManager::ServiceManager(std::string registry_store_path, std::string run_dir)
    : registry_store_path_(std::move(registry_store_path)), run_dir_(std::move(run_dir)) {}

ServiceConfig ServiceManager::Open(const std::string& name) const {
  RunFilesFor(run_dir_, name);  // refuses names that cannot be services
  try {
    return ReadConfig(name);
  } catch (const RegistryError& e) {
    throw RegistryFailure(e);
  }
}

ServiceConfig ServiceManager::ReadConfig(const std::string& name) const {
  Registry registry(registry_store_path_, RegAccess::kRead);
  std::string key = ServiceKeyPath(name);
  if (!registry.OpenKeyReadOnly(key)) throw ServiceError(kErrorServiceDoesNotExist);
  auto text = [&](const char* value) {
    RegType type = registry.GetDataType(value);
    return type == RegType::kSz || type == RegType::kExpandSz ? registry.ReadString(value)
                                                              : std::string();
  };
  auto number = [&](const char* value) {
    return registry.GetDataType(value) == RegType::kDword
               ? static_cast<uint32_t>(registry.ReadInteger(value))
               : 0u;
  };
  ServiceConfig config;
  config.name = name;
  config.display_name = text("DisplayName");
  config.image_path = text("ImagePath");
  config.service_type = number("Type");
  config.start_type = number("Start");
  config.error_control = number("ErrorControl");
  config.account = text("ObjectName");
  config.marked_for_delete = number("DeleteFlag") == 1;
  registry.CloseKey();
  return config;
}

std::vector<std::string> ServiceManager::ServiceNames() const {
  try {
    Registry registry(registry_store_path_, RegAccess::kRead);
    if (!registry.OpenKeyReadOnly(kServicesKey)) return {};
    return registry.GetKeyNames();
  } catch (const RegistryError& e) {
    throw RegistryFailure(e);
  }
}

ServiceStatus ServiceManager::QueryStatus(const std::string& name) const {
  return RunStatus(Open(name));
}

ServiceStatus ServiceManager::RunStatus(const ServiceConfig& config) const {
  ServiceRunFiles files = RunFilesFor(run_dir_, config.name);
  ServiceStatus status;
  status.service_type = config.service_type != 0 ? config.service_type : kServiceWin32OwnProcess;
  if (access(run_dir_.c_str(), X_OK) != 0 && errno == EACCES) {
    throw ServiceError(kErrorAccessDenied,
                       ServiceErrorText(kErrorAccessDenied) + " (the run folder " + run_dir_ + ")");
  }
  int pid = LockHolderPid(files.lock);
  if (pid == 0) {
    // A socket left by a process that was killed: nothing listens there any more.
    unlink(files.socket.c_str());
    // Its supervisor starts it, or waits to start it again after an unexpected end, until the
    // service has ended as a service or the supervisor has given up (the exit file).
    if (SupervisorStartsIt(files)) {
      status.state = ServiceState::kStartPending;
      if (std::optional<ServiceExitCodes> codes = ReadExitFile(files.restart)) {
        status.win32_exit_code = codes->win32_exit_code;
      }
      return status;
    }
    status.state = ServiceState::kStopped;
    if (std::optional<ServiceExitCodes> codes = ReadExitFile(files.exit)) {
      status.win32_exit_code = codes->win32_exit_code;
      status.service_specific_exit_code = codes->service_specific_exit_code;
    } else {
      status.win32_exit_code =
          access(files.lock.c_str(), F_OK) == 0 ? kErrorProcessAborted : kErrorServiceNeverStarted;
    }
    return status;
  }
  auto reply = SendControl(files.socket, ServiceControl::kInterrogate);
  if (!reply) {
    // The process lives but has no socket: it is opening it, or it has closed it on its way
    // out (its exit file is then written).
    status.state = access(files.exit.c_str(), F_OK) == 0 ? ServiceState::kStopPending
                                                         : ServiceState::kStartPending;
    status.pid = pid;
    return status;
  }
  if (reply->first != kErrorSuccess) throw ServiceError(reply->first);
  return reply->second;
}

std::string ServiceManager::StartFailure(const std::string& name) const {
  ServiceRunFiles files = RunFilesFor(run_dir_, Open(name).name);
  if (LockHolderPid(files.lock) != 0) return std::string();
  std::optional<ServiceExitCodes> codes =
      ReadExitFile(SupervisorStartsIt(files) ? files.restart : files.exit);
  return codes ? codes->reason : std::string();
}

ServiceStatus ServiceManager::WaitWhilePending(const std::string& name,
                                               std::chrono::milliseconds timeout) const {
  return WaitWhilePending(Open(name), timeout);
}

ServiceStatus ServiceManager::WaitWhilePending(const ServiceConfig& config,
                                               std::chrono::milliseconds timeout) const {
  // Like a handle opened before: the wait goes on when an uninstalled service's key goes.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ServiceStatus status = RunStatus(config);
  while (IsPendingState(status.state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    status = RunStatus(config);
  }
  return status;
}

ServiceStatus ServiceManager::Start(const std::string& name, std::chrono::milliseconds wait) {
  ServiceConfig config = Open(name);
  if (config.marked_for_delete) throw ServiceError(kErrorServiceMarkedForDelete);
  if (config.start_type == kStartDisabled) throw ServiceError(kErrorServiceDisabled);
  ServiceRunFiles files = RunFilesFor(run_dir_, name);
  if (LockHolderPid(files.lock) != 0) throw ServiceError(kErrorServiceAlreadyRunning);
  if (LockHolderPid(files.supervisor) != 0) {
    // A supervisor whose service has ended goes in a moment; one that starts it is running.
    if (SupervisorStartsIt(files)) throw ServiceError(kErrorServiceAlreadyRunning);
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    while (LockHolderPid(files.supervisor) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw ServiceError(kErrorServiceAlreadyRunning);
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  Launch(config);
  if (wait.count() > 0) return WaitWhilePending(config, wait);
  return RunStatus(config);
}

void ServiceManager::Launch(const ServiceConfig& config) const {
  if (config.image_path.empty()) throw ServiceError(kErrorFileNotFound);
  const ServiceAccount account = ResolveServiceAccount(config.account);
  CheckMayRunAs(account);
  PrepareRunFolder(run_dir_, account);
  // Under systemd the service writes to the unit's journal stream, as halvex-sc does, and is
  // told so, as systemd tells its own units (its event log then writes there, not to a file).
  const bool keep_stderr = StandardErrorIsTheJournal();
  std::vector<std::string> environment =
      LaunchEnvironment(config.name, registry_store_path_, run_dir_);
  if (keep_stderr) {
    environment.push_back(std::string("JOURNAL_STREAM=") + std::getenv("JOURNAL_STREAM"));
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = SupervisorProgram();
  std::string command = "supervise";
  std::string name = config.name;
  std::string user = account.user;
  char* argv[] = {program.data(), command.data(), name.data(), user.data(), nullptr};
  const std::string not_found =
      EncodeLaunchFailure(kErrorFileNotFound, ServiceErrorText(kErrorFileNotFound) +
                                                  " (the supervisor " + program + ")");
  const std::string denied =
      EncodeLaunchFailure(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) +
                                                  " (the supervisor " + program + ")");

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw ServiceError(kErrorAccessDenied, std::strerror(errno));
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(ready[0]);
    close(ready[1]);
    throw ServiceError(kErrorAccessDenied, std::strerror(error));
  }
  if (child == 0) {
    // Detach: a session of its own, and a grandchild that can never regain a terminal and
    // that init adopts, so the manager never has to reap the supervisor.
    setsid();
    pid_t daemon = fork();
    if (daemon != 0) _exit(daemon < 0 ? 1 : 0);
    ExecSupervisor(program.c_str(), argv, envp.data(), ready[1], keep_stderr, not_found, denied);
  }
  close(ready[1]);
  int child_status = 0;
  while (waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
  }

  // The write end closes when the service is ready or has ended; before that, a failure to
  // start (the supervisor's or the program's) is written there.
  pollfd watched{ready[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + kStartConnectTimeout;
  std::string report;
  bool answered = false;
  while (!answered) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int ready_count = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) break;
    char buffer[512];
    ssize_t got = read(ready[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      report.append(buffer, static_cast<size_t>(got));
      continue;
    }
    answered = true;
  }
  close(ready[0]);
  if (WIFEXITED(child_status) && WEXITSTATUS(child_status) != 0) {
    throw ServiceError(kErrorAccessDenied, "Cannot start a process for the service");
  }
  if (std::optional<ServiceError> failure = DecodeLaunchFailure(report)) throw *failure;
  if (!answered) throw ServiceError(kErrorServiceRequestTimeout);
}

ServiceStatus ServiceManager::Control(const std::string& name, ServiceControl control,
                                      std::chrono::milliseconds wait) {
  ServiceConfig config = Open(name);
  ServiceRunFiles files = RunFilesFor(run_dir_, name);
  if (LockHolderPid(files.lock) == 0) {
    if (!SupervisorStartsIt(files)) throw ServiceError(kErrorServiceNotActive);
    // Its supervisor starts it (again): a stop ends the supervisor, nothing else is taken.
    if (control != ServiceControl::kStop) throw ServiceError(kErrorServiceCannotAcceptControl);
    return StopWaitingSupervisor(config, LockHolderPid(files.supervisor), wait);
  }
  auto reply = SendControl(files.socket, control);
  if (!reply) {
    // Alive without a socket: starting or ending, when no control is taken.
    if (LockHolderPid(files.lock) == 0) throw ServiceError(kErrorServiceNotActive);
    throw ServiceError(kErrorServiceCannotAcceptControl);
  }
  if (reply->first != kErrorSuccess) throw ServiceError(reply->first);
  if (wait.count() > 0) return WaitWhilePending(config, wait);
  return reply->second;
}

ServiceStatus ServiceManager::StopWaitingSupervisor(const ServiceConfig& config, int supervisor,
                                                    std::chrono::milliseconds wait) {
  if (kill(supervisor, SIGTERM) != 0) {
    throw ServiceError(kErrorAccessDenied,
                       ServiceErrorText(kErrorAccessDenied) + " (" + std::strerror(errno) + ")");
  }
  const ServiceRunFiles files = RunFilesFor(run_dir_, config.name);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (LockHolderPid(files.supervisor) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return RunStatus(config);
}

}  // namespace halvex::platform
