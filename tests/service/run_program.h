// Runs a program of the build for a test and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace halvex::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string output;  // stdout and stderr, in the order written
};

// Runs `path` with `args` in the test's environment and waits for it.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args);

// Starts `path` with `args` without waiting; its output goes to `output_file`. Returns the pid.
int SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                 const std::string& output_file);

// Waits for a spawned program; returns its exit code, or -1 when it did not exit within
// `timeout_ms` or was killed by a signal.
int WaitProgram(int pid, int timeout_ms);

}  // namespace halvex::testing
