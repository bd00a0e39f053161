// A small service program for the tests of the service layer. Its behaviour comes from the
// registry key of its service + "\Parameters" (read anew by each handler, so a test can change
// it between controls); every handler appends a line to the file named by "MarkerFile".
//
//   AllowPause        DWORD, default 1 (read at program start)
//   HasPauseHandler   DWORD, default 1 (read at program start): 0 binds no pause/continue
//   HasExecute        DWORD, default 0 (read at program start): 1 binds an execute handler
//   ExecuteEndsAfterMs DWORD: the execute handler returns by itself after that time
//   FailStart, FailStop, FailPause  DWORD: 1 throws, 2 clears the handler's flag; FailStart 3
//                                   clears it and reports the reason "test start refused"
//   StartDelayMs, StopDelayMs       DWORD: the handler sleeps that long first
//   MarkerFile        REG_SZ
//   TickFile          REG_SZ: a timer on the main loop writes its tick count there every 20 ms
//   ThrowOnMainLoop   DWORD: 1 posts work to the main loop that throws, after the start
//   EnvironmentFile   REG_SZ: the start handler writes the process's environment there, one
//                     "KEY=VALUE" a line
//   IdentityFile      REG_SZ: the start handler writes the process's ids there: "uid R E S",
//                     "gid R E S", "groups G...", "capabilities" and the effective set, and
//                     "root back" and whether setuid(0) then succeeded ("yes"/"no")
//   KillSelfOnStart   DWORD: 1 makes the start handler kill its own process (SIGKILL)
//
// The service name is the one the manager starts it as ($HALVEX_SERVICE_NAME), else
// $HALVEX_TEST_SERVICE_NAME (for -install), else "HalvexTestService".
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_application.h"
#include "platform/service/service_paths.h"

extern char** environ;

namespace {

using halvex::platform::Registry;
using halvex::platform::RegType;
using halvex::platform::Service;

// Taken once at program start: the framework removes the manager's variable as it starts.
const std::string& ServiceName() {
  static const std::string name = [] {
    for (const char* variable : {"HALVEX_SERVICE_NAME", "HALVEX_TEST_SERVICE_NAME"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::string("HalvexTestService");
  }();
  return name;
}

std::string ParametersKey() {
  return halvex::platform::ServiceKeyPath(ServiceName()) + "\\Parameters";
}

int ReadNumber(const char* value, int fallback) {
  try {
    Registry registry;
    if (!registry.OpenKeyReadOnly(ParametersKey())) return fallback;
    if (registry.GetDataType(value) != RegType::kDword) return fallback;
    return registry.ReadInteger(value);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string ReadText(const char* value) {
  try {
    Registry registry;
    if (!registry.OpenKeyReadOnly(ParametersKey())) return "";
    if (registry.GetDataType(value) != RegType::kSz) return "";
    return registry.ReadString(value);
  } catch (const std::exception&) {
    return "";
  }
}

std::mutex marker_mutex;

void Mark(const std::string& line) {
  std::string path = ReadText("MarkerFile");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(marker_mutex);
  std::ofstream(path, std::ios::app) << line << std::endl;
}

// Applies a Fail* parameter to a handler: 1 throws, 2 clears its flag.
void Act(const char* what, const char* fail_value, const char* delay_value, bool& flag) {
  if (delay_value != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ReadNumber(delay_value, 0)));
  }
  int fail = ReadNumber(fail_value, 0);
  if (fail == 1) throw std::runtime_error(std::string("test ") + what + " failure");
  if (fail == 2) flag = false;
  Mark(what);
}

// Who the process is, as the kernel sees it, and whether it could become root again.
void WriteIdentity(const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  out << "uid " << ruid << " " << euid << " " << suid << "\n";
  out << "gid " << rgid << " " << egid << " " << sgid << "\n";
  gid_t groups[256];
  const int count = getgroups(256, groups);
  out << "groups";
  for (int i = 0; i < count; ++i) out << " " << groups[i];
  out << "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) out << "capabilities" << line.substr(7) << "\n";
  }
  out << "root back " << (setuid(0) == 0 ? "yes" : "no") << "\n";
}

std::thread::id main_thread_id;

class Ticker {
 public:
  explicit Ticker(boost::asio::io_context& io) : timer_(io) {}
  void Arm() {
    timer_.expires_after(std::chrono::milliseconds(20));
    timer_.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      if (++count_ == 1) {
        Mark(std::this_thread::get_id() == main_thread_id ? "tick main" : "tick other");
      }
      std::string path = ReadText("TickFile");
      if (!path.empty()) std::ofstream(path, std::ios::trunc) << count_ << std::endl;
      Arm();
    });
  }

 private:
  boost::asio::steady_timer timer_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  main_thread_id = std::this_thread::get_id();
  halvex::platform::ServiceProperties properties;
  properties.name = ServiceName();
  properties.display_name = "Halvex Test Service";
  properties.allow_pause = ReadNumber("AllowPause", 1) != 0;

  std::unique_ptr<Ticker> ticker;
  halvex::platform::ServiceHandlers handlers;
  handlers.on_create = [](Service&) { Mark("create"); };
  handlers.on_after_install = [](Service& service) {
    Registry registry;
    if (registry.OpenKey(halvex::platform::ServiceKeyPath(service.name()), false)) {
      registry.WriteString("Description", "Halvex test service");
    }
  };
  handlers.on_start = [&ticker](Service& service, bool& started) {
    if (ReadNumber("FailStart", 0) == 3) {
      service.ReportStartFailure("test start refused");
      started = false;
      return;
    }
    if (ReadNumber("KillSelfOnStart", 0) == 1) raise(SIGKILL);
    if (std::string path = ReadText("IdentityFile"); !path.empty()) WriteIdentity(path);
    if (std::string path = ReadText("EnvironmentFile"); !path.empty()) {
      std::ofstream out(path, std::ios::trunc);
      for (char** entry = environ; *entry != nullptr; ++entry) out << *entry << "\n";
    }
    Act("start", "FailStart", "StartDelayMs", started);
    // The timer is armed from the main loop itself, as work handed over from another thread.
    boost::asio::post(service.io_context(), [&ticker, &service] {
      Mark(std::this_thread::get_id() == main_thread_id ? "posted main" : "posted other");
      ticker = std::make_unique<Ticker>(service.io_context());
      ticker->Arm();
    });
    if (ReadNumber("ThrowOnMainLoop", 0) == 1) {
      boost::asio::post(service.io_context(),
                        [] { throw std::runtime_error("test main loop failure"); });
    }
  };
  handlers.on_stop = [](Service&, bool& stopped) {
    Act("stop", "FailStop", "StopDelayMs", stopped);
  };
  if (ReadNumber("HasPauseHandler", 1) != 0) {
    handlers.on_pause = [](Service&, bool& paused) { Act("pause", "FailPause", nullptr, paused); };
    handlers.on_continue = [](Service&, bool& continued) {
      Act("continue", "FailContinue", nullptr, continued);
    };
  }
  if (ReadNumber("HasExecute", 0) != 0) {
    handlers.on_execute = [](Service& service) {
      Mark("execute");
      int ends_after = ReadNumber("ExecuteEndsAfterMs", 0);
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ends_after);
      while (!service.Terminated()) {
        service.ProcessRequests(false);
        if (ends_after > 0 && std::chrono::steady_clock::now() >= end) {
          Mark("execute ended");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
  }
  Service service(properties, handlers);
  int code = halvex::platform::RunServiceApplication(service, argc, argv);
  ticker.reset();
  return code;
}
