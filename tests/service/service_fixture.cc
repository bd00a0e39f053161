/*
 * Gives a service test its own store, run folder and output files, and moves data between the test
 * and the service process. Parameters and registration values go in through the registry store;
 * marks, ticks and events come back through files. The constructor sets the environment that
 * spawned programs read, so it has to run before any of them. The service must be installed before
 * its registration is changed.
 */
#include "tests/service/service_fixture.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/service/service_paths.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/fixtures/service_processes.h"

namespace halvex::testing {

// Members are initialised in the header's order: dir_ first, as the paths are built from it, and
// manager_ last, as it takes two of them.
ServiceTest::ServiceTest()
    : registry_path_(dir_.File("registry.db")),
      run_dir_(dir_.File("run")),
      events_path_(dir_.File("events.log")),
      marker_path_(dir_.File("marks.txt")),
      tick_path_(dir_.File("ticks.txt")),
      manager_(registry_path_, run_dir_) {
  setenv("HALVEX_REGISTRY", registry_path_.c_str(), 1);
  setenv("HALVEX_RUN_DIR", run_dir_.c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", events_path_.c_str(), 1);
  unsetenv("HALVEX_TEST_SERVICE_NAME");
  UseServiceEnvironmentFile(dir_.File("environment"));
}

// The body runs before dir_ is destroyed, so the run folder can still be searched.
ServiceTest::~ServiceTest() {
  // A test that failed half-way must not leave a daemon behind, whatever its service name.
  EndServices(run_dir_);
}

void ServiceTest::InstallTestService() {
  ProgramResult result = RunService({"-install", "-silent"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  SetParameter("MarkerFile", marker_path_);
  SetParameter("TickFile", tick_path_);
}

void ServiceTest::SetParameter(const std::string& name, int value) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kTestServiceName) + "\\Parameters", true));
  registry.WriteInteger(name, value);
}

void ServiceTest::SetParameter(const std::string& name, const std::string& value) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kTestServiceName) + "\\Parameters", true));
  registry.WriteString(name, value);
}

// A missing file gives an empty list.
std::vector<std::string> ServiceTest::Marks() const {
  std::vector<std::string> lines;
  std::ifstream in(marker_path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A missing or empty file counts as 0 ticks.
int ServiceTest::Ticks() const {
  std::ifstream in(tick_path_);
  int ticks = 0;
  in >> ticks;
  return ticks;
}

std::vector<platform::EventRecord> ServiceTest::Events() const {
  return platform::ReadEventLogFile(events_path_);
}

void ServiceTest::SetRegistration(const std::string& name, const std::string& value) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(platform::ServiceKeyPath(kTestServiceName), false));
  registry.WriteString(name, value);
}

bool ServiceTest::Eventually(const std::function<bool()>& predicate, int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The predicate is tried before the deadline is checked, so it runs at least once even with 0
  // seconds.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace halvex::testing
