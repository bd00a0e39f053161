// The service program's own command line: INSTALL, UNINSTALL, SILENT, and running without
// switches outside the manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/service/service_error.h"
#include "platform/service/service_paths.h"
#include "tests/service/service_fixture.h"

namespace halvex::testing {
namespace {

using platform::RegAccess;
using platform::Registry;
using platform::RegType;
using platform::ServiceKeyPath;

class ServiceCommandLineTest : public ServiceTest {
 protected:
  // The store is opened afresh on each call, so the answer reflects what the service program, a
  // process of its own, has written by then. A service marked for deletion still has its key and
  // counts as registered.
  bool Registered() {
    Registry registry(registry_path_, RegAccess::kRead);
    return registry.KeyExists(ServiceKeyPath(kTestServiceName));
  }
};

TEST_F(ServiceCommandLineTest, InstallWritesTheRegistrationAndRunsTheAfterInstallHandler) {
  ProgramResult result = RunService({"/INSTALL"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "Service installed successfully\n");

  Registry registry(registry_path_, RegAccess::kRead);
  // The path is spelled out instead of taken from ServiceKeyPath, so the test also pins where the
  // registration is stored.
  ASSERT_TRUE(registry.OpenKeyReadOnly("System\\ControlSet001\\Services\\HalvexTestService"));
  // canonical() resolves links and relative parts, so the registration must hold the program's
  // full path however it was called.
  EXPECT_EQ(registry.ReadString("ImagePath"),
            std::filesystem::canonical(HALVEX_TEST_SERVICE_PATH).string());
  EXPECT_EQ(registry.ReadString("DisplayName"), "Halvex Test Service");
  // In Windows' numbering these three are an automatic start, a process of its own and normal
  // error control.
  EXPECT_EQ(registry.ReadInteger("Start"), 2);
  EXPECT_EQ(registry.ReadInteger("Type"), 0x10);
  EXPECT_EQ(registry.ReadInteger("ErrorControl"), 1);
  EXPECT_EQ(registry.ReadString("ObjectName"), "LocalSystem");
  EXPECT_EQ(registry.ReadString("Description"), "Halvex test service");  // after install
}

TEST_F(ServiceCommandLineTest, SwitchesTakeAnyCaseAndEitherPrefix) {
  struct Case {
    const char* install;
    const char* uninstall;
  };
  // Each round begins unregistered because the round before it ended with an uninstall, so a
  // failed removal would also break the next install.
  for (Case c : {Case{"-INSTALL", "-UNINSTALL"}, Case{"/install", "/uninstall"},
                 Case{"-Install", "-UnInstall"}, Case{"--install", "--uninstall"}}) {
    SCOPED_TRACE(c.install);
    ProgramResult installed = RunService({c.install});
    EXPECT_EQ(installed.exit_code, 0) << installed.output;
    EXPECT_TRUE(Registered());
    ProgramResult removed = RunService({c.uninstall});
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    EXPECT_EQ(removed.output, "Service uninstalled successfully\n");
    EXPECT_FALSE(Registered());
  }
}

TEST_F(ServiceCommandLineTest, SilentReportsNothingEvenOnFailure) {
  EXPECT_EQ(RunService({"-install", "/SILENT"}).output, "");
  EXPECT_TRUE(Registered());
  // The service is still registered from the line above, so this install fails, and with the text
  // suppressed the exit code is the one sign of it.
  ProgramResult again = RunService({"-install", "-silent"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.output, "");
  EXPECT_EQ(RunService({"/silent", "/uninstall"}).output, "");
  EXPECT_FALSE(Registered());
}

TEST_F(ServiceCommandLineTest, FailuresAreReportedWithTheWindowsTexts) {
  // Nothing has been installed in this test's fresh store, so there is no service to remove.
  ProgramResult unknown = RunService({"-uninstall"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.output,
            "Service \"Halvex Test Service\" failed to uninstall with error: \"The specified "
            "service does not exist as an installed service.\"\n");

  ASSERT_EQ(RunService({"-install"}).exit_code, 0);
  ProgramResult twice = RunService({"-install"});
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_EQ(twice.output,
            "Service \"Halvex Test Service\" failed to install with error: \"The specified "
            "service already exists.\"\n");
}

TEST_F(ServiceCommandLineTest, InstallIntoAProtectedKeyFailsWithAccessDenied) {
  {
    // The scope closes this handle before the service program opens the store. The protection is
    // on the parent of the service keys, so what gets denied is creating the new key beneath it.
    Registry registry(registry_path_, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("System\\ControlSet001\\Services", true));
    registry.CloseKey();
    registry.SetProtected("System\\ControlSet001\\Services", true);
  }
  ProgramResult result = RunService({"-install"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("failed to install with error: \"Access is denied.\""),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(Registered());
}

TEST_F(ServiceCommandLineTest, WithoutSwitchesOutsideTheManagerItDoesNotRun) {
  // With the service properly registered, the refusal below can come from the missing manager
  // connection and not from a missing installation.
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  ProgramResult result = RunService({});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("The service process could not connect to the service controller."),
            std::string::npos)
      << result.output;
  EXPECT_EQ(manager_.QueryStatus(kTestServiceName).state, platform::ServiceState::kStopped);
}

TEST_F(ServiceCommandLineTest, UninstallOfARunningServiceRemovesItsKeyWhenItStops) {
  ASSERT_NO_FATAL_FAILURE(InstallTestService());
  manager_.Start(kTestServiceName, kWait);
  ProgramResult result = RunService({"-uninstall"});
  EXPECT_EQ(result.output, "Service uninstalled successfully\n");
  // The uninstall reports success while the service runs, yet the key stays and carries the
  // deletion mark. That mark blocks a new start, and the key goes once the service has stopped.
  EXPECT_TRUE(Registered());
  EXPECT_TRUE(manager_.Open(kTestServiceName).marked_for_delete);
  try {
    manager_.Start(kTestServiceName);
    ADD_FAILURE() << "a service marked for deletion started";
  } catch (const platform::ServiceError& e) {
    EXPECT_EQ(e.code(), platform::kErrorServiceMarkedForDelete);
  }
  manager_.Stop(kTestServiceName, kWait);
  // Polled, because the key may still be there for a moment after Stop returns.
  EXPECT_TRUE(Eventually([&] { return !Registered(); }));
}

}  // namespace
}  // namespace halvex::testing
