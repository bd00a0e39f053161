// A private world for one service test: a registry store, a run folder, an event log file and
// a marker file in a temporary folder, the test service program installed in it, and a
// manager on them. Services still running when the test ends are killed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog_file.h"
#include "platform/service/service_manager.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

inline constexpr char kTestServiceName[] = "HalvexTestService";
inline constexpr std::chrono::milliseconds kWait{10000};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  ~ServiceTest() override;

  // The test service program with `args`, in this test's environment.
  ProgramResult RunService(const std::vector<std::string>& args) {
    return RunProgram(HALVEX_TEST_SERVICE_PATH, args);
  }
  ProgramResult RunSc(const std::vector<std::string>& args) {
    return RunProgram(HALVEX_SC_PATH, args);
  }
  // Installs the test service silently and points its marker and tick files into the folder.
  void InstallTestService();
  void SetParameter(const std::string& name, int value);
  void SetParameter(const std::string& name, const std::string& value);
  // Lines the handlers wrote so far.
  std::vector<std::string> Marks() const;
  int Ticks() const;
  std::vector<platform::EventRecord> Events() const;
  // Polls until `predicate` holds (true) or `seconds` have passed (false).
  bool Eventually(const std::function<bool()>& predicate, int seconds = 10) const;
  // The value `name` of the test service's registration.
  void SetRegistration(const std::string& name, const std::string& value);

  TempDir dir_;
  std::string registry_path_;
  std::string run_dir_;
  std::string events_path_;
  std::string marker_path_;
  std::string tick_path_;
  platform::ServiceManager manager_;
};

}  // namespace halvex::testing
