// The program HalvexMervoServer itself, installed in a private registry and run folder and
// controlled with halvex-sc, as an administrator runs it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/eventlog/eventlog_file.h"
#include "platform/service/service_paths.h"
#include "tests/fixtures/remote_call_peer.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/service_environment_file.h"
#include "tests/fixtures/service_processes.h"
#include "tests/http_intake_service/intake_fixture.h"
#include "tests/remote_call/test_functions.h"

namespace halvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ServiceProgramTest : public IntakeServiceTest {
 protected:
  ServiceProgramTest() : run_dir_(dir_.File("run")) {
    setenv("HALVEX_RUN_DIR", run_dir_.c_str(), 1);
    UseServiceEnvironmentFile(dir_.File("environment"));
  }
  ~ServiceProgramTest() override {
    // A test that failed half-way must not leave a daemon behind.
    EndServices(run_dir_);
  }

  void Install() {
    ProgramResult result = RunProgram(HALVEX_MERVO_SERVER_PATH, {"-install", "-silent"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  ProgramResult Sc(const std::string& command) {
    return RunProgram(HALVEX_SC_PATH, {command, kHttpIntakeServiceName});
  }

  std::string run_dir_;
};

TEST_F(ServiceProgramTest, RunsPausesContinuesAndStopsUnderTheServiceManager) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ProgramResult qc = Sc("qc");
  EXPECT_THAT(qc.output, HasSubstr("DISPLAY_NAME       : Halvex Mervo HTTP Server"));
  EXPECT_THAT(qc.output, HasSubstr("AUTO_START"));

  ProgramResult start = Sc("start");
  ASSERT_EQ(start.exit_code, 0) << start.output;
  EXPECT_THAT(start.output, HasSubstr("4  RUNNING"));
  {
    auto client = NewClient();
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(1, "1")})),
                ElementsAre(1));
  }
  EXPECT_THAT(Sc("pause").output, HasSubstr("7  PAUSED"));
  {
    auto client = NewClient();
    EXPECT_THROW(CallWithRows(*client, "ReceiveLostCardRequest", {Row(2, "2")}),
                 boost::system::system_error);
  }
  EXPECT_THAT(Sc("continue").output, HasSubstr("4  RUNNING"));
  {
    auto client = NewClient();
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveChangeHolderRequest", {Row(3, "3")})),
                ElementsAre(3));
    auto stranger = NewClient("not the key");
    EXPECT_THROW(CallWithRows(*stranger, "ReceiveLostCardRequest", {Row(4, "4")}), rc::ClientError);
  }
  ProgramResult stop = Sc("stop");
  EXPECT_THAT(stop.output, HasSubstr("1  STOPPED"));

  EXPECT_THAT(StoredLostCardIds(), ElementsAre(1));
  EXPECT_THAT(StoredChangeHolderIds(), ElementsAre(3));
  const std::string port = std::to_string(port_);
  std::vector<std::string> expected = {"Halvex Mervo Server initialization...",
                                       "Halvex Mervo Server started listen port " + port,
                                       "Finish process lost card request",
                                       "Halvex Mervo Server paused",
                                       "Halvex Mervo Server resumed",
                                       "Finish process change holder request",
                                       "Halvex Mervo Server stoped listen port " + port};
  std::vector<std::string> texts = JournalTexts();
  auto at = texts.begin();
  for (const std::string& line : expected) {
    at = std::find(at, texts.end(), line);
    EXPECT_NE(at, texts.end()) << "missing or out of order: " << line;
  }
  const std::string written = EverythingWritten();
  EXPECT_EQ(written.find(Utf8ToCp1251(kTestSecureKey)), std::string::npos);
  EXPECT_EQ(written.find(kTestSecureKey), std::string::npos);
}

// The service under a limit of 256 descriptors, held by 300 connections that idle or send
// their heads slowly: a client still gets its call through, because the service keeps its
// connections below the limit by closing the ones that have waited longest for a request.
TEST_F(ServiceProgramTest, ACallGetsThroughWhileIdleConnectionsAndSlowHeadsExceedTheDescriptors) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ProgramResult start = RunProgram(
      "/usr/bin/prlimit", {"--nofile=256:256", HALVEX_SC_PATH, "start", kHttpIntakeServiceName});
  ASSERT_EQ(start.exit_code, 0) << start.output;
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(static_cast<uint16_t>(port_)));
    if (i % 2) crowd.back()->Send("POST /halvex_receiver?ID=NEW HTTP/1.1\r\nConte");
  }
  TestPeer peer(static_cast<uint16_t>(port_), Utf8ToCp1251(kTestSecureKey));
  ASSERT_NO_FATAL_FAILURE(peer.SetUp());
  EXPECT_EQ(peer.Call(LostCardCall(1)), "AR=1;I=1;");
  EXPECT_THAT(StoredLostCardIds(), ElementsAre(1));
  // The first of the crowd made room for the later ones.
  bool closed = false;
  crowd.front()->ReadUntilClosed(&closed);
  EXPECT_TRUE(closed);
  crowd.clear();
  EXPECT_THAT(Sc("stop").output, HasSubstr("1  STOPPED"));
}

// A port the service cannot listen on fails the start; halvex-sc and the event log say why.
// The service's account has no privilege: a port below 1024 is refused, naming the setting
// (here root without the capability stands for it).
TEST_F(ServiceProgramTest, APortItCannotListenOnFailsTheStartAndIsWrittenToTheEventLog) {
  ASSERT_NO_FATAL_FAILURE(Install());
  struct Case {
    const char* name;
    int port;
    std::vector<std::string> command;  // before halvex-sc
    std::string why;
  };
  const std::vector<std::string> without_privilege =
      geteuid() == 0 ? std::vector<std::string>{"--bounding-set=-net_bind_service",
                                                "--inh-caps=-net_bind_service"}
                     : std::vector<std::string>{};
  const Case cases[] = {
      {"port in use", port_, {}, "Address already in use"},
      {"privileged port", 1023, without_privilege,
       "Permission denied; a port below 1024 needs a privilege that the service's account does "
       "not have: set HTTPMervoServerPort to a port from 1024 up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSetting(kHTTPMervoServerPort, c.port);
    const int holder = ListenOnEveryAddress(port_);

    std::vector<std::string> args = c.command;
    args.insert(args.end(), {HALVEX_SC_PATH, "start", kHttpIntakeServiceName});
    ProgramResult start = c.command.empty() ? Sc("start") : RunProgram("/usr/bin/setpriv", args);
    close(holder);
    const std::string reason =
        "Service failed on start: Cannot listen on port " + std::to_string(c.port) + ": " + c.why;
    EXPECT_EQ(start.exit_code, 1) << start.output;
    EXPECT_THAT(start.output, HasSubstr("1  STOPPED"));
    // halvex-sc shows the reason, not only the exit code.
    EXPECT_THAT(start.output, HasSubstr("\n" + reason + "\n"));
    std::vector<platform::EventRecord> events = platform::ReadEventLogFile(events_path_);
    bool found = false;
    for (const platform::EventRecord& event : events) {
      if (event.source == kHttpIntakeServiceName && event.type == platform::EventType::kError &&
          event.text == reason) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << "events: " << ReadFileBytes(events_path_);
    EXPECT_EQ(ReadFileBytes(events_path_).find(kTestSecureKey), std::string::npos);
  }
}

}  // namespace
}  // namespace halvex::testing
