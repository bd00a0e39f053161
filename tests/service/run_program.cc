/*
 * Starts programs with fork and execv and turns their wait status into an exit code. RunProgram
 * gathers the output through a pipe and returns when the program is done. SpawnProgram returns a
 * pid at once, which WaitProgram then polls until exit or deadline.
 */
#include "tests/service/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace halvex::testing {
namespace {

// The pointers borrow from path and args, which must outlive the array; execv needs the null at
// the end.
std::vector<char*> Argv(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv = Argv(path, args);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execv(path.c_str(), argv.data());
    // _exit skips the exit handlers and buffers copied from the test process.
    _exit(127);
  }
  // While the parent held this end open, read would never report the end.
  close(out[1]);
  ProgramResult result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, got);
  close(out[0]);
  int status = 0;
  // Waiting before reading could deadlock once the program filled the pipe.
  waitpid(pid, &status, 0);
  result.exit_code = ExitCodeOf(status);
  return result;
}

int SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                 const std::string& output_file) {
  std::vector<char*> argv = Argv(path, args);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int WaitProgram(int pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitCodeOf(status);
    // On timeout the program is left running.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace halvex::testing
