// scripts/install-deps on a machine that lacks a package: it installs it and leaves the
// machine's own servers alone. apt-get, dpkg-query and the service tools are stand-ins on PATH
// that record how they were called.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

void WriteTool(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.File("bin/" + name);
  WriteFileBytes(path,
                 "#!/bin/sh\necho \"" + name + " $*\" >>'" + dir.File("calls") + "'\n" + body);
  chmod(path.c_str(), 0755);
}

TEST(InstallDepsTest, InstallsWhatIsMissingAndLeavesTheMachinesServersRunning) {
  TempDir dir;
  mkdir(dir.File("bin").c_str(), 0755);
  // Every package reads as missing, so the script installs; the install itself succeeds.
  WriteTool(dir, "dpkg-query", "exit 1\n");
  WriteTool(dir, "apt-get", "exit 0\n");
  for (const char* tool : {"systemctl", "service", "sudo", "invoke-rc.d"}) {
    WriteTool(dir, tool, "exit 0\n");
  }
  const std::string command = "PATH='" + dir.File("bin") + ":/usr/bin:/bin' '" + HALVEX_SOURCE_DIR +
                              "/scripts/install-deps' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Only the package tools ran: nothing stopped, disabled or restarted a server.
  const std::string calls = ReadFileBytes(dir.File("calls"));
  EXPECT_NE(calls.find("apt-get install"), std::string::npos) << calls;
  size_t start = 0;
  for (size_t end; (end = calls.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string call = calls.substr(start, end - start);
    EXPECT_TRUE(call.rfind("dpkg-query ", 0) == 0 || call.rfind("apt-get ", 0) == 0) << call;
  }
}

}  // namespace
}  // namespace halvex::testing
