// The world of the intake server tests: a registry store, an event-log file and a journal
// folder of the test's own, a private bus with the program HalvexExportIn registered on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/fixtures/dbus_daemon.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

class IntakeServerTest : public ::testing::Test {
 protected:
  // Sets the environment and FolderIn; the bus is started by StartBus, so that a test may set
  // more of the environment first (the server programs inherit it).
  IntakeServerTest();

  // Starts the private bus and registers the program with /regserver.
  void StartBus();
  // Runs HalvexExportIn with the arguments and returns its exit code.
  int RunProgram(const std::vector<std::string>& args);

  // Writes a value of SettingsKey.
  void SetInteger(const std::string& name, int32_t value);
  void SetString(const std::string& name, const std::string& value);

  // Today's journal of the program (UTF-8), or "" when there is none.
  std::string JournalText() const;
  // How many lines of today's journal are this text after the time.
  int JournalCount(const std::string& line) const;
  // Waits up to 10 s until the line appears `count` times.
  bool WaitForJournalCount(const std::string& line, int count) const;

  TempDir dir_;
  std::string journal_folder_;
  std::unique_ptr<DbusDaemon> bus_;
};

}  // namespace halvex::testing
