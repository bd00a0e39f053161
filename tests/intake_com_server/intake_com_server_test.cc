// The program HalvexExportIn as the mail intake reaches it: registered with /regserver, started
// by the bus for the first object, called late-bound, ended by the release of its last object.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "common/halvex_export_in_interface.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/com/com_client.h"
#include "platform/com/dispatch_wire.h"
#include "platform/com/local_server.h"
#include "platform/com/server_registration.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/intake_com_server/intake_server_fixture.h"

namespace halvex::testing {
namespace {

namespace com = platform::com;

constexpr char kStarted[] = "Halvex Mervo Utility Started...";
constexpr char kProcessEnd[] = "HALVEX MERVO in finalization...";
constexpr char kObjectStart[] = "HALVEX MERVO IN initialization...";
constexpr char kObjectEnd[] = "HALVEX MERVO IN finalization...";

int32_t ComErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const com::ComError& e) {
    return e.hresult();
  }
  return com::kSOk;
}

std::string ClassKey(const std::string& below) {
  return std::string("SOFTWARE\\Classes\\CLSID\\") + kHalvexExportInClassId + below;
}

TEST_F(IntakeServerTest, RegistrationSwitchesWriteAndRemoveTheClass) {
  StartBus();
  const std::string service_file = com::ServiceFilePath(kHalvexExportInClassId);
  EXPECT_NE(ReadFileBytes(service_file).find(std::string("Name=") + kHalvexExportInBusName),
            std::string::npos);
  {
    platform::Registry registry(platform::RegAccess::kRead);
    ASSERT_TRUE(registry.OpenKeyReadOnly(ClassKey("\\LocalServer32")));
    EXPECT_EQ(registry.ReadString(""), HALVEX_EXPORT_IN_PROGRAM);
    ASSERT_TRUE(registry.OpenKeyReadOnly(ClassKey("\\ProgID")));
    EXPECT_EQ(registry.ReadString(""), kHalvexExportInProgId);
    EXPECT_TRUE(registry.KeyExists(std::string("SOFTWARE\\Classes\\TypeLib\\") +
                                   kHalvexExportInLibraryId + "\\1.0"));
  }
  // The start and end lines come with a registration switch as well.
  EXPECT_EQ(JournalCount(kStarted), 1);
  EXPECT_EQ(JournalCount(kProcessEnd), 1);

  EXPECT_EQ(RunProgram({"-UnRegServer"}), 0);
  EXPECT_FALSE(std::ifstream(service_file).good());
  platform::Registry registry(platform::RegAccess::kRead);
  EXPECT_FALSE(registry.KeyExists(ClassKey("")));
  EXPECT_FALSE(registry.KeyExists(std::string("SOFTWARE\\Classes\\") + kHalvexExportInProgId));
  EXPECT_EQ(JournalCount(kStarted), 2);
  EXPECT_EQ(JournalCount(kProcessEnd), 2);
  // Unregistered, nothing serves the class any more.
  com::Apartment apartment;
  EXPECT_EQ(ComErrorOf([] { com::DispatchObject::Create(kHalvexExportInClassId); }),
            com::kRegdbEClassNotReg);
}

TEST_F(IntakeServerTest, BusStartsTheServerAndItEndsWithItsLastObject) {
  StartBus();
  {
    com::Apartment apartment;
    auto object = com::DispatchObject::Create(kHalvexExportInClassId);
    EXPECT_EQ(object->GetIdOfName("RequestData"), kRequestDataDispId);
    EXPECT_EQ(object->GetIdOfName("HalvexExportInVersion"), kHalvexExportInVersionDispId);
    EXPECT_EQ(object->Invoke(kHalvexExportInVersionDispId, {}), com::Variant(std::string("1.0")));
    EXPECT_EQ(ComErrorOf([&] { object->GetIdOfName("Load"); }), com::kDispEUnknownName);
    EXPECT_EQ(JournalCount(kStarted), 2);
    EXPECT_EQ(JournalCount(kObjectStart), 1);
    // By its programmatic id the same server makes a second object.
    auto second = com::DispatchObject::Create(kHalvexExportInProgId);
    EXPECT_EQ(JournalCount(kStarted), 2);
    EXPECT_EQ(JournalCount(kObjectStart), 2);
  }
  EXPECT_TRUE(WaitForJournalCount(kProcessEnd, 2));
  // The first object to go closes the journal, so the other's end line is dropped.
  EXPECT_EQ(JournalCount(kObjectEnd), 1);
}

// The bus starts the server for any message to its name; one that asks for no object (here the
// bus's own StartServiceByName, as for a client that left before it asked) must not leave it
// running for ever. It ends after the idle time, and the bus starts a new one when needed.
TEST_F(IntakeServerTest, ServerTheBusStartedForNoObjectEndsAfterTheIdleTime) {
  setenv("HALVEX_COM_IDLE_SECONDS", "2", 1);  // reaches the server through the environment file
  StartBus();
  unsetenv("HALVEX_COM_IDLE_SECONDS");
  auto bus = com::wire::ConnectToBus();
  auto driver = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  uint32_t started = 0;
  driver->callMethod("StartServiceByName")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(kHalvexExportInBusName), uint32_t{0})
      .storeResultsTo(started);
  ASSERT_EQ(started, 1u);  // DBUS_START_REPLY_SUCCESS: the bus started it now
  uint32_t pid = 0;
  driver->callMethod("GetConnectionUnixProcessID")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(kHalvexExportInBusName))
      .storeResultsTo(pid);
  EXPECT_EQ(JournalCount(kStarted), 2);  // the registration's and this one's

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForJournalCount(kProcessEnd, 2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // The process is gone (or only its exit status is left for the bus to collect).
  const auto ended = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z" || state == "X";
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended());
  bool owned = true;
  driver->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(kHalvexExportInBusName))
      .storeResultsTo(owned);
  EXPECT_FALSE(owned);

  // The next client gets a new server, which serves and ends with its last object as before.
  {
    com::Apartment apartment;
    auto object = com::DispatchObject::Create(kHalvexExportInClassId);
    EXPECT_EQ(object->Invoke(kHalvexExportInVersionDispId, {}), com::Variant(std::string("1.0")));
    EXPECT_EQ(JournalCount(kStarted), 3);
  }
  EXPECT_TRUE(WaitForJournalCount(kProcessEnd, 3));
}

// The idle time is a number of seconds; anything else is refused, naming the variable.
TEST_F(IntakeServerTest, AnIdleTimeThatIsNoNumberOfSecondsIsRefused) {
  for (const char* wrong : {"0", "-5", "1.5", "sixty", "86401", "60s"}) {
    SCOPED_TRACE(wrong);
    setenv("HALVEX_COM_IDLE_SECONDS", wrong, 1);
    try {
      com::ActivatedServerIdleTime();
      ADD_FAILURE() << "accepted";
    } catch (const com::ComError& e) {
      EXPECT_NE(std::string(e.what()).find("HALVEX_COM_IDLE_SECONDS must be a whole number of "
                                           "seconds from 1 to 86400, not \"" +
                                           std::string(wrong) + "\""),
                std::string::npos)
          << e.what();
    }
  }
  setenv("HALVEX_COM_IDLE_SECONDS", "86400", 1);
  EXPECT_EQ(com::ActivatedServerIdleTime(), std::chrono::hours(24));
  unsetenv("HALVEX_COM_IDLE_SECONDS");
  EXPECT_EQ(com::ActivatedServerIdleTime(), std::chrono::minutes(1));
}

TEST_F(IntakeServerTest, SettingOfWrongTypeFailsCreationWithEUnexpected) {
  StartBus();
  struct Case {
    const char* name;
    bool as_text;
  };
  const Case cases[] = {{kOraHome, true},
                        {kServerName, false},
                        {kMervoInFiles, true},
                        {kMervoExtendedLogs, true},
                        {kDBPassword, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    if (c.as_text) {
      registry.WriteString(c.name, "1");
    } else {
      registry.WriteInteger(c.name, 1);
    }
    com::Apartment apartment;
    EXPECT_EQ(ComErrorOf([] { com::DispatchObject::Create(kHalvexExportInClassId); }),
              com::kEUnexpected);
    registry.DeleteValue(c.name);
  }
  // Put right, the next creation works.
  com::Apartment apartment;
  auto object = com::DispatchObject::Create(kHalvexExportInClassId);
  EXPECT_EQ(object->Invoke(kHalvexExportInVersionDispId, {}), com::Variant(std::string("1.0")));
}

TEST_F(IntakeServerTest, DestroyingOneObjectClosesTheJournalForAllUntilTheNextIsMade) {
  SetString(kServerName, "HALVEX_NO_SUCH_SERVICE");  // every RequestData fails to connect
  StartBus();
  com::Apartment apartment;
  const com::Variant document = std::vector<uint8_t>{'<', 'a', '/', '>'};
  auto first = com::DispatchObject::Create(kHalvexExportInClassId);
  auto second = com::DispatchObject::Create(kHalvexExportInClassId);
  EXPECT_EQ(second->Invoke(kRequestDataDispId, {document}), com::Variant(int32_t{1}));
  auto connect_errors = [&] {
    std::istringstream in(JournalText());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find("] ERROR on connect: ") == 13;
    return count;
  };
  EXPECT_EQ(connect_errors(), 1);
  first.reset();
  EXPECT_EQ(second->Invoke(kRequestDataDispId, {document}), com::Variant(int32_t{1}));
  EXPECT_EQ(connect_errors(), 1);  // dropped: no journal is open
  auto third = com::DispatchObject::Create(kHalvexExportInClassId);
  EXPECT_EQ(second->Invoke(kRequestDataDispId, {document}), com::Variant(int32_t{1}));
  EXPECT_EQ(connect_errors(), 2);
}

TEST_F(IntakeServerTest, StartFailsWhenTheJournalCannotBeOpened) {
  WriteFileBytes(dir_.File("file"), "");
  SetString(kFolderIn, dir_.File("file") + "/below");  // a folder below a plain file
  EXPECT_EQ(RunProgram({"/regserver"}), 1);
  platform::Registry registry(platform::RegAccess::kRead);
  EXPECT_FALSE(registry.KeyExists(ClassKey("")));  // ended before the switch was looked at
}

TEST_F(IntakeServerTest, StartedByHandServesUntilSigterm) {
  StartBus();
  std::remove(com::ServiceFilePath(kHalvexExportInClassId).c_str());  // only the hand-started one
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    execl(HALVEX_EXPORT_IN_PROGRAM, "HalvexExportIn", static_cast<char*>(nullptr));
    _exit(127);
  }
  com::Apartment apartment;
  std::unique_ptr<com::DispatchObject> object;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (object == nullptr && std::chrono::steady_clock::now() < deadline) {
    try {
      object = com::DispatchObject::Create(kHalvexExportInClassId);
    } catch (const com::ComError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_NE(object, nullptr);
  object.reset();
  object = com::DispatchObject::Create(kHalvexExportInClassId);  // still serving
  EXPECT_EQ(object->Invoke(kHalvexExportInVersionDispId, {}), com::Variant(std::string("1.0")));
  kill(server, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(JournalCount(kStarted), 2);
  EXPECT_EQ(JournalCount(kProcessEnd), 2);
}

// One document through the bus into the package's tables.
TEST_F(IntakeServerTest, DocumentTravelsThroughTheBusIntoTheDatabase) {
  const PostgresCluster& cluster = PostgresCluster::Shared();  // sets PGSERVICEFILE for all
  ASSERT_TRUE(cluster.LoadPackage("vastron5"));
  cluster.Execute("DELETE FROM vastron5.halvex_client_state_change");
  SetString(kServerName, cluster.service_name());
  SetString(kShema, "VASTRON5");
  SetString(kDBUserName, cluster.user());
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    WriteAccountValue(registry, kDBPassword, cluster.password());
  }
  StartBus();

  com::Apartment apartment;
  auto object = com::DispatchObject::Create(kHalvexExportInClassId);
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WebExportDocument>\r\n"
      "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
      "<Type>2</Type><Before_State>1</Before_State><After_State>3</After_State></Client>"
      "</ClientList>\r\n</WebExportDocument>\r\n";
  // The same text as a string is no byte array: the server takes it as empty input.
  EXPECT_EQ(object->Invoke(kRequestDataDispId, {document}), com::Variant(int32_t{4}));
  EXPECT_EQ(JournalCount("XML-datas is empty."), 1);
  EXPECT_EQ(cluster.QueryValue("SELECT count(*) FROM vastron5.halvex_client_state_change"), "0");

  const com::Variant bytes = std::vector<uint8_t>(document.begin(), document.end());
  EXPECT_EQ(object->Invoke(kRequestDataDispId, {bytes}), com::Variant(int32_t{0}));
  EXPECT_EQ(cluster.QueryValue("SELECT concat_ws('|', emitent, filial, cln_id, cln_type, "
                               "after_state) FROM vastron5.halvex_client_state_change"),
            "15|1|7|2|3");
}

}  // namespace
}  // namespace halvex::testing
