// COM over a private bus: creation through bus activation, late binding, the Variant kinds on
// the wire, object lifetimes and registration, against the small server com_echo_server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/com/com_client.h"
#include "platform/com/dispatch_wire.h"
#include "platform/com/server_registration.h"
#include "platform/registry/registry.h"
#include "tests/com/echo_class.h"
#include "tests/fixtures/dbus_daemon.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform::com {
namespace {

using halvex::testing::DbusDaemon;
using halvex::testing::kEchoClassId;
using halvex::testing::kEchoProgId;
using halvex::testing::TempDir;

// Member ids passed to Invoke. They have to equal the server's own numbers; LateBindingByName
// compares two of them with what GetIdOfName returns.
constexpr int32_t kEcho = 1, kTypeOf = 2, kObjectCount = 3, kProcessId = 4;

// SetUp registers with this record and the registration tests unregister with it, so both sides
// name the same class, library and interface keys.
ServerRegistration EchoRegistration() {
  ServerRegistration r;
  r.class_id = kEchoClassId;
  r.prog_id = kEchoProgId;
  r.description = "Echo Object";
  r.program_path = HALVEX_ECHO_SERVER;
  r.library_id = "{0B3D6F2A-5C71-4E98-A2D4-7F1E3B9C6A50}";
  r.library_help = "Echo Library";
  r.version = "1.0";
  r.interface_id = "{9E2A4C61-3F85-4B07-9D1C-5A8E2F6B4D37}";
  r.interface_name = "IEcho";
  return r;
}

// A process has ended when it is gone or only its exit status is left to collect.
bool ProcessEnded(pid_t pid) {
  // The first three fields of the stat line are the process id, the name in parentheses and the
  // state letter. Splitting at blanks finds the state only while the program's name holds no
  // blank. A file that cannot be read means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  if (!(stat >> pid_field >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// Polls every 20 ms until the condition holds or the limit has passed. The condition is tested
// before the clock, so it runs at least once; an exception from it ends the wait and reaches the
// caller.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Turns the outcome of a call into a comparable value: the HRESULT of a ComError, or kSOk when
// nothing was thrown. Other exceptions pass through and fail the test.
int32_t ComErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ComError& e) {
    return e.hresult();
  }
  return kSOk;
}

// Gives each test its own registry file, bus daemon and registered echo server. Members are
// destroyed in reverse order, so the daemon goes before the directory that holds the registry
// file.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These two variables are set before the daemon starts because a server it activates inherits
    // the daemon's environment, and with it the registry and the path of the failure switch.
    setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
    setenv("HALVEX_TEST_ECHO_FAIL", dir_.File("fail").c_str(), 1);
    bus_ = std::make_unique<DbusDaemon>();
    // The service directory is known only once the daemon exists, and it has to be set before
    // RegisterServer writes the activation file.
    setenv("HALVEX_DBUS_SERVICE_DIR", bus_->service_dir().c_str(), 1);
    RegisterServer(EchoRegistration());
  }

  TempDir dir_;
  std::unique_ptr<DbusDaemon> bus_;
};

TEST_F(ComTest, VariantsReachTheServerAsTheKindTheyWereSentAs) {
  struct Case {
    Variant value;
    const char* kind;
  };
  const Case cases[] = {
      {std::monostate{}, "empty"},
      {int32_t{-7}, "int"},
      {std::string("<Root/>"), "string"},
      {std::string(), "string"},
      {std::vector<uint8_t>{'<', 'R', '/', '>', 0, 255}, "bytes"},
      {std::vector<uint8_t>{}, "bytes"},
  };
  // Declared before the object so that it is destroyed after it: the object's release still needs
  // the apartment.
  Apartment apartment;
  auto object = DispatchObject::Create(kEchoClassId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The kind is asked of the server separately because an echo alone could not show that a value
    // travelled as another kind and was turned back. The empty string and the empty byte array
    // must stay distinct too.
    EXPECT_EQ(object->Invoke(kTypeOf, {c.value}), Variant(std::string(c.kind)));
    EXPECT_EQ(object->Invoke(kEcho, {c.value}), c.value);
  }
}

// Larger than the bus lets one message be (32 MB).
constexpr size_t kLargerThanAMessage = 40u << 20;

TEST_F(ComTest, ByteArraysLargerThanABusMessageTravelWholeBothWays) {
  std::vector<uint8_t> bytes(kLargerThanAMessage);
  // The low byte of i * 7 repeats every 256 bytes, so the added i >> 16 makes neighbouring 64 KB
  // blocks differ: byte 0 is 0, byte 65536 is 1. Swapped neighbours would then show in the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  const Variant large = bytes;
  Apartment apartment;
  auto object = DispatchObject::Create(kEchoClassId);
  EXPECT_EQ(object->Invoke(kTypeOf, {large}), Variant(std::string("bytes")));
  const Variant echoed = object->Invoke(kEcho, {large});
  ASSERT_TRUE(std::holds_alternative<ByteArray>(echoed));
  EXPECT_TRUE(std::get<ByteArray>(echoed) == std::get<ByteArray>(large));
}

// The server reads a byte array only from memory that the sender can no longer change.
TEST_F(ComTest, ByteArrayThatIsNoSealedMemoryIsRefused) {
  // Speaks to the server through sdbus directly, since the test must choose the wire form of the
  // argument itself. The factory's CreateInstance answers with the path of the new object, which
  // the second proxy then addresses.
  auto bus = sdbus::createSessionBusConnectionWithAddress(bus_->address());
  auto factory = sdbus::createProxy(*bus, BusNameForClassId(kEchoClassId), wire::kFactoryPath);
  auto create = factory->createMethodCall(wire::kFactoryInterface, "CreateInstance");
  sdbus::ObjectPath path;
  factory->callMethod(create) >> path;
  auto object = sdbus::createProxy(*bus, BusNameForClassId(kEchoClassId), path);

  // MFD_ALLOW_SEALING makes seals possible but adds none, so the content could still change after
  // sending.
  const int unsealed = memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(unsealed, 0);
  ASSERT_EQ(write(unsealed, "<a/>", 4), 4);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    sdbus::Variant value;
  };
  // adopt_fd hands the descriptors over to the variants, which close them; only the pipe's write
  // end is left to close by hand.
  const Case cases[] = {
      {"bytes inside the message", sdbus::Variant(std::vector<uint8_t>{'<', 'a', '/', '>'})},
      {"memory file without seals", sdbus::Variant(sdbus::UnixFd(unsealed, sdbus::adopt_fd))},
      {"pipe", sdbus::Variant(sdbus::UnixFd(pipe_fds[0], sdbus::adopt_fd))},
  };
  close(pipe_fds[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = object->createMethodCall(wire::kDispatchInterface, "Invoke");
    call << kTypeOf << std::vector<sdbus::Variant>{c.value};
    try {
      object->callMethod(call);
      ADD_FAILURE() << "accepted";
    } catch (const sdbus::Error& e) {
      // The refusal must arrive as a type mismatch, so the bus error is turned back into an
      // HRESULT before comparing.
      EXPECT_EQ(wire::FromBusError(e, kEFail).hresult(), kDispETypeMismatch) << e.getMessage();
    }
  }
  // No DispatchObject owns this object, so it is released by hand. The call also shows that the
  // object still answers after the refused arguments.
  auto release = object->createMethodCall(wire::kDispatchInterface, "Release");
  object->callMethod(release);
}

TEST_F(ComTest, ConnectionDroppedByTheBusIsReplacedForTheNextObject) {
  Apartment apartment;
  auto first = DispatchObject::Create(kEchoClassId);
  // A string still travels inside the message: one too large makes the bus drop the sender.
  const Variant oversized = std::string(kLargerThanAMessage, 'x');
  // The oversized call and the small one after it both report the disconnection: the first object
  // does not move to a new connection.
  EXPECT_EQ(ComErrorOf([&] { first->Invoke(kEcho, {oversized}); }), kRpcEDisconnected);
  EXPECT_EQ(ComErrorOf([&] { first->Invoke(kObjectCount, {}); }), kRpcEDisconnected);
  // The next object of the same apartment is made on a new connection; the first one went
  // with the old connection.
  auto second = DispatchObject::Create(kEchoClassId);
  // The server learns of the lost client in its own time, so the count may still include the first
  // object for a moment and is polled.
  EXPECT_TRUE(WaitFor([&] { return second->Invoke(kObjectCount, {}) == Variant(int32_t{1}); }));
}

TEST_F(ComTest, LateBindingByName) {
  Apartment apartment;
  auto object = DispatchObject::Create(kEchoProgId);
  EXPECT_EQ(object->GetIdOfName("ObjectCount"), kObjectCount);
  // The lower-case spelling must find the same member: names are matched without regard to case.
  EXPECT_EQ(object->GetIdOfName("typeof"), kTypeOf);
  EXPECT_EQ(ComErrorOf([&] { object->GetIdOfName("Nothing"); }), kDispEUnknownName);
  EXPECT_EQ(ComErrorOf([&] { object->Invoke(99, {}); }), kDispEMemberNotFound);
}

TEST_F(ComTest, CreationFailuresGiveTheirHResults) {
  // Has to run before the apartment below exists, since the missing apartment is the failure under
  // test.
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create(kEchoClassId); }), kCoENotInitialized);
  Apartment apartment;
  // A well-formed class id that is not registered gives kRegdbEClassNotReg; an unknown program
  // name and a malformed id both give kCoEClassString.
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create("{00000000-1111-2222-3333-444444444444}"); }),
            kRegdbEClassNotReg);
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create("HalvexTest.Missing"); }), kCoEClassString);
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create("{not a guid}"); }), kCoEClassString);
  // SetUp put this file's path into HALVEX_TEST_ECHO_FAIL; while the file exists, the server fails
  // to create objects.
  testing::WriteFileBytes(dir_.File("fail"), "");
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create(kEchoClassId); }), kEUnexpected);
}

TEST_F(ComTest, ActivatedServerEndsWhenItsLastObjectIsReleased) {
  Apartment apartment;
  auto first = DispatchObject::Create(kEchoClassId);
  auto second = DispatchObject::Create(kEchoClassId);
  // The same process id from both objects shows that one server holds them, which the counts of 2
  // and then 1 rely on.
  const pid_t server = std::get<int32_t>(first->Invoke(kProcessId, {}));
  EXPECT_EQ(second->Invoke(kProcessId, {}), Variant(int32_t{server}));
  EXPECT_EQ(second->Invoke(kObjectCount, {}), Variant(int32_t{2}));
  first.reset();
  // Checked without polling: a release has to take effect before the server answers the next call.
  EXPECT_EQ(second->Invoke(kObjectCount, {}), Variant(int32_t{1}));
  EXPECT_FALSE(ProcessEnded(server));
  second.reset();
  EXPECT_TRUE(WaitFor([&] { return ProcessEnded(server); }));
}

TEST_F(ComTest, ServerWithFailedFirstCreationDoesNotLinger) {
  testing::WriteFileBytes(dir_.File("fail"), "");
  Apartment apartment;
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create(kEchoClassId); }), kEUnexpected);
  // With the switch file gone creation works again, and a count of 1 shows that the failed attempt
  // left no object counted.
  std::remove(dir_.File("fail").c_str());
  // A fresh server comes up for the next client.
  auto object = DispatchObject::Create(kEchoClassId);
  EXPECT_EQ(object->Invoke(kObjectCount, {}), Variant(int32_t{1}));
}

TEST_F(ComTest, ClientLeavingTheBusReleasesItsObjects) {
  Apartment apartment;
  auto mine = DispatchObject::Create(kEchoClassId);
  // The other client is a child process forked from a thread without an apartment, so that it
  // makes its own bus connection.
  pid_t child = -1;
  // After fork the child has only the thread that called it. Forking from this new thread, not
  // from the one with the apartment, keeps the parent's connection out of the child's use.
  std::thread([&child] {
    child = fork();
    if (child == 0) {
      try {
        Apartment child_apartment;
        auto left_behind = DispatchObject::Create(kEchoClassId);
        // Gives up the pointer without destroying the object, so no release is sent and the server
        // can only notice the client's departure from the bus.
        left_behind.release();  // never released: the client just goes
      } catch (...) {
        _exit(1);
      }
      // _exit ends the child without running the exit handlers and test code copied from the
      // parent.
      _exit(0);
    }
  }).join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The count falls from 2 to 1 once the server has seen the child leave, which may come after
  // waitpid returns.
  EXPECT_TRUE(WaitFor([&] { return mine->Invoke(kObjectCount, {}) == Variant(int32_t{1}); }));
}

TEST_F(ComTest, ServerStartedByHandRunsUntilSigterm) {
  std::remove(ServiceFilePath(kEchoClassId).c_str());  // no activation: only the hand-started one
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    execl(HALVEX_ECHO_SERVER, "com_echo_server", static_cast<char*>(nullptr));
    // Reached only when execl fails; the child must not go on running the parent's test.
    _exit(127);
  }
  Apartment apartment;
  std::unique_ptr<DispatchObject> object;
  // Creation fails until the new process has taken its bus name, so a ComError here only means to
  // try again.
  ASSERT_TRUE(WaitFor([&] {
    try {
      object = DispatchObject::Create(kEchoClassId);
      return true;
    } catch (const ComError&) {
      return false;
    }
  }));
  EXPECT_EQ(object->Invoke(kProcessId, {}), Variant(int32_t{server}));
  object.reset();
  object = DispatchObject::Create(kEchoClassId);  // still there after its last release
  EXPECT_EQ(object->Invoke(kProcessId, {}), Variant(int32_t{server}));
  // A normal exit with status 0 shows that the server handles SIGTERM and shuts down itself; death
  // by the signal would make WIFEXITED false.
  kill(server, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The object outlives its server here, and a call on it must report the disconnection.
  EXPECT_EQ(ComErrorOf([&] { object->Invoke(kObjectCount, {}); }), kRpcEDisconnected);
}

TEST_F(ComTest, RegistrationWritesAndRemovesActivationFileAndClassKeys) {
  const std::string service_file = ServiceFilePath(kEchoClassId);
  const std::string text = testing::ReadFileBytes(service_file);
  EXPECT_NE(text.find("Name=" + BusNameForClassId(kEchoClassId) + "\n"), std::string::npos);
  // The quotes keep a program path with blanks in one piece. The server started by hand above gets
  // no -Embedding argument.
  EXPECT_NE(text.find("Exec=\"" + std::string(HALVEX_ECHO_SERVER) + "\" -Embedding\n"),
            std::string::npos);
  {
    // The keys link both ways: the class id leads to the program and the program name, and the
    // program name leads back to the class id.
    Registry registry(RegAccess::kRead);
    ASSERT_TRUE(registry.OpenKeyReadOnly(std::string("SOFTWARE\\Classes\\CLSID\\") + kEchoClassId +
                                         "\\LocalServer32"));
    EXPECT_EQ(registry.ReadString(""), HALVEX_ECHO_SERVER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(std::string("SOFTWARE\\Classes\\CLSID\\") + kEchoClassId +
                                         "\\ProgID"));
    EXPECT_EQ(registry.ReadString(""), kEchoProgId);
    ASSERT_TRUE(
        registry.OpenKeyReadOnly(std::string("SOFTWARE\\Classes\\") + kEchoProgId + "\\CLSID"));
    EXPECT_EQ(registry.ReadString(""), kEchoClassId);
    EXPECT_TRUE(registry.KeyExists(std::string("SOFTWARE\\Classes\\TypeLib\\") +
                                   EchoRegistration().library_id + "\\1.0"));
  }
  UnregisterServer(EchoRegistration());
  UnregisterServer(EchoRegistration());  // removing what is gone is no error
  EXPECT_FALSE(std::ifstream(service_file).good());
  Registry registry(RegAccess::kRead);
  EXPECT_FALSE(registry.KeyExists(std::string("SOFTWARE\\Classes\\CLSID\\") + kEchoClassId));
  EXPECT_FALSE(registry.KeyExists(std::string("SOFTWARE\\Classes\\") + kEchoProgId));
  EXPECT_FALSE(registry.KeyExists(std::string("SOFTWARE\\Classes\\TypeLib\\") +
                                  EchoRegistration().library_id));
  EXPECT_FALSE(registry.KeyExists(std::string("SOFTWARE\\Classes\\Interface\\") +
                                  EchoRegistration().interface_id));
  Apartment apartment;
  // With its key gone the program name no longer resolves to a class id, while the id itself is
  // still well formed, hence the two different errors.
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create(kEchoProgId); }), kCoEClassString);
  EXPECT_EQ(ComErrorOf([] { DispatchObject::Create(kEchoClassId); }), kRegdbEClassNotReg);
}

// An activation file that already holds the registration's text (as the package installs it) is
// left as it is, the same file; one with another text is replaced.
TEST_F(ComTest, RegistrationLeavesAnActivationFileWithTheSameTextAlone) {
  const std::string service_file = ServiceFilePath(kEchoClassId);
  // Gives 0 when the file cannot be read; the ASSERT_NE below keeps two such failures from passing
  // as the same file.
  const auto inode = [&] {
    struct stat status {};
    return stat(service_file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const ino_t installed = inode();
  ASSERT_NE(installed, 0u);
  RegisterServer(EchoRegistration());
  EXPECT_EQ(inode(), installed);

  testing::WriteFileBytes(service_file, "[D-BUS Service]\nName=stale\n");
  RegisterServer(EchoRegistration());
  EXPECT_EQ(testing::ReadFileBytes(service_file),
            ActivationFileText(kEchoClassId, HALVEX_ECHO_SERVER));
  // Creating an object shows that the daemon can start the server from the replaced file, beyond
  // the text being right.
  Apartment apartment;
  auto object = DispatchObject::Create(kEchoClassId);
  EXPECT_EQ(object->Invoke(kObjectCount, {}), Variant(int32_t{1}));
}

}  // namespace
}  // namespace halvex::platform::com
