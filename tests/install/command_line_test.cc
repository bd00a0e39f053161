// The command lines of the programs an administrator runs by hand: asked for help they say
// what they are, their switches and the environment they read, on standard output, and end
// with 0; a switch they do not know is named, with the help, on standard error, and ends them
// with 2 before they do anything else.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs `program` with `args` in a private world (registry, journals, events, no bus), with
// `prefix` in front of the command (variables of its own).
Outcome RunProgramIn(const TempDir& dir, const std::string& program, const std::string& args,
                     const std::string& prefix = "") {
  const std::string command =
      prefix + " HALVEX_REGISTRY='" + dir.File("registry.db") + "' HALVEX_LOG_DIR='" +
      dir.File("logs") + "' HALVEX_DATA_DIR='" + dir.File("data") + "' HALVEX_EVENTLOG_FILE='" +
      dir.File("events") + "' HALVEX_DBUS_ADDRESS='unix:path=" + dir.File("no-bus") +
      "' HALVEX_RUN_DIR='" + dir.File("run") + "' timeout 20 '" + program + "' " + args + " >'" +
      dir.File("out") + "' 2>'" + dir.File("err") + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir.File("out")),
          ReadFileBytes(dir.File("err"))};
}

struct Program {
  const char* path;
  std::vector<std::string> says;  // pieces of the help
};

const Program kPrograms[] = {
    {HALVEX_EXPORT_PROGRAM,
     {"the Halvex export service", "-install", "-uninstall", "-silent", "-foreground",
      "srvHalvexExport_Out", "HALVEX_REGISTRY", "HALVEX_LOG_DIR", "HALVEX_DATA_DIR",
      "PGSERVICEFILE", "/etc/halvex/environment"}},
    {HALVEX_MAIL_INTAKE_PROGRAM,
     {"the Halvex mail intake service", "-install", "-foreground", "HalvexMervoInService",
      "HALVEX_REGISTRY", "HALVEX_LOG_DIR", "HALVEX_DATA_DIR", "HALVEX_DBUS_ADDRESS"}},
    {HALVEX_HTTP_INTAKE_PROGRAM,
     {"the Halvex HTTP intake service", "-install", "-foreground", "HalvexMervoServerController",
      "HALVEX_REGISTRY", "HALVEX_LOG_DIR", "PGSERVICEFILE"}},
    {HALVEX_EXPORT_IN_PROGRAM,
     {"the Halvex COM intake server", "/regserver", "/unregserver", "-Embedding",
      "HALVEX_DBUS_ADDRESS", "HALVEX_REGISTRY", "HALVEX_LOG_DIR", "HALVEX_DATA_DIR",
      "PGSERVICEFILE"}},
};

TEST(CommandLineTest, HelpSaysWhatTheProgramIsItsSwitchesAndItsEnvironment) {
  for (const Program& program : kPrograms) {
    for (const char* help : {"--help", "-h", "'/?'", "/HELP"}) {
      SCOPED_TRACE(std::string(program.path) + " " + help);
      TempDir dir;
      const Outcome outcome = RunProgramIn(dir, program.path, help);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.err, "");
      EXPECT_NE(outcome.out.find("Usage: " + std::string(program.path)), std::string::npos)
          << outcome.out;
      for (const std::string& piece : program.says) {
        EXPECT_NE(outcome.out.find(piece), std::string::npos) << piece << "\n" << outcome.out;
      }
      // Nothing ran: no journal, no registry store.
      EXPECT_FALSE(std::system(("test -e '" + dir.File("logs") + "'").c_str()) == 0);
      EXPECT_FALSE(std::system(("test -e '" + dir.File("registry.db") + "'").c_str()) == 0);
    }
  }
}

TEST(CommandLineTest, AnUnknownSwitchIsNamedWithTheHelpAndEndsWithTwo) {
  for (const Program& program : kPrograms) {
    for (const char* wrong : {"-frobnicate", "/installl", "install", "-help2"}) {
      SCOPED_TRACE(std::string(program.path) + " " + wrong);
      TempDir dir;
      const Outcome outcome = RunProgramIn(dir, program.path, wrong);
      EXPECT_EQ(outcome.exit_code, 2);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err.rfind(
                    std::string(program.path) + ": unknown switch \"" + wrong + "\"\n\n", 0),
                0u)
          << outcome.err;
      EXPECT_NE(outcome.err.find("Usage: "), std::string::npos) << outcome.err;
      EXPECT_FALSE(std::system(("test -e '" + dir.File("registry.db") + "'").c_str()) == 0);
    }
  }
}

// Started by hand where no bus listens, the intake server says how to name one.
TEST(CommandLineTest, TheIntakeServerWithoutABusSaysHowToNameOne) {
  TempDir dir;
  // sd-bus keeps the bus object of a connection that failed to open; the process ends there.
  const Outcome outcome =
      RunProgramIn(dir, HALVEX_EXPORT_IN_PROGRAM, "", "ASAN_OPTIONS=detect_leaks=0");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.err.find("HalvexExportIn: The bus is unavailable: "), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("No bus listens at HALVEX_DBUS_ADDRESS=unix:path=" +
                             dir.File("no-bus") + "; set it to the address of a running bus"),
            std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace halvex::testing
