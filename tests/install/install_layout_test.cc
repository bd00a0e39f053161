// The installation as README's "Building and installing" makes it: into a temporary root with
// DESTDIR, and as the Debian package. Everything lands in the places of the file-system
// hierarchy, nothing else is installed, and the installed tools work from there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/halvex_export_in_interface.h"
#include "platform/com/com_client.h"
#include "platform/com/server_registration.h"
#include "platform/service/service_environment.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file, link and folder below `root`, relative to it, with its kind.
std::map<std::string, char> Tree(const std::string& root) {
  std::map<std::string, char> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status status = it->symlink_status();
    const char kind = fs::is_symlink(status) ? 'l' : fs::is_directory(status) ? 'd' : 'f';
    tree[it->path().lexically_relative(root).string()] = kind;
  }
  return tree;
}

int Mode(const std::string& path) {
  return static_cast<int>(fs::status(path).permissions() & fs::perms::mask);
}

const std::string kBusName = platform::com::BusNameForClassId(kHalvexExportInClassId);

// What the installation holds: programs, links, data and configuration, and their folders.
const std::map<std::string, char>& ExpectedTree() {
  static const std::map<std::string, char> tree = [] {
    std::map<std::string, char> t;
    for (const char* folder :
         {"etc", "etc/halvex", "usr", "usr/lib", "usr/lib/halvex", "usr/lib/systemd",
          "usr/lib/systemd/system", "usr/sbin", "usr/share", "usr/share/dbus-1",
          "usr/share/dbus-1/system-services", "usr/share/dbus-1/system.d", "usr/share/halvex",
          "var", "var/lib", "var/lib/halvex", "var/log", "var/log/halvex"}) {
      t[folder] = 'd';
    }
    for (const char* program :
         {"HalvexExport_Out", "HalvexMervoInSrvc", "HalvexExportIn", "HalvexMervoServer",
          "Halvex_Export_Config.so", "halvex-sc", "halvex-reg", "halvex-control-panel"}) {
      t[std::string("usr/lib/halvex/") + program] = 'f';
    }
    for (const char* tool : {"halvex-sc", "halvex-reg", "halvex-control-panel"}) {
      t[std::string("usr/sbin/") + tool] = 'l';
    }
    t["usr/share/halvex/Halvex_Mervo_Config_ru.ini"] = 'f';
    t["usr/share/dbus-1/system-services/" + kBusName + ".service"] = 'f';
    t["usr/share/dbus-1/system.d/" + kBusName + ".conf"] = 'f';
    t["usr/lib/systemd/system/halvex.service"] = 'f';
    t["etc/halvex/environment"] = 'f';
    return t;
  }();
  return tree;
}

// The contents every installation must have, wherever it was unpacked.
void CheckInstalledFiles(const std::string& root) {
  EXPECT_EQ(Tree(root), ExpectedTree());
  for (const auto& [path, kind] : ExpectedTree()) {
    if (kind == 'd') {
      EXPECT_EQ(Mode(root + "/" + path) & 0022, 0) << path;
    }
    if (kind == 'l') {
      EXPECT_EQ(fs::canonical(root + "/" + path),
                fs::canonical(root + "/usr/lib/halvex/" + fs::path(path).filename().string()))
          << path;
    }
  }
  for (const char* program : {"HalvexExport_Out", "HalvexMervoInSrvc", "HalvexExportIn",
                              "HalvexMervoServer", "halvex-sc", "halvex-reg"}) {
    EXPECT_EQ(Mode(root + "/usr/lib/halvex/" + program), 0755) << program;
  }
  // The bus starts the installed server, and only root owns and calls it: the texts that
  // HalvexExportIn /regserver writes.
  EXPECT_EQ(
      ReadFileBytes(root + "/usr/share/dbus-1/system-services/" + kBusName + ".service"),
      platform::com::ActivationFileText(kHalvexExportInClassId, "/usr/lib/halvex/HalvexExportIn"));
  EXPECT_EQ(ReadFileBytes(root + "/usr/share/dbus-1/system.d/" + kBusName + ".conf"),
            platform::com::PolicyFileText(kHalvexExportInClassId));
  const std::string unit = ReadFileBytes(root + "/usr/lib/systemd/system/halvex.service");
  for (const char* line : {"\nType=oneshot\n", "\nExecStart=-/usr/sbin/halvex-sc boot\n",
                           "\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  // The environment file sets nothing until the administrator does; it reads without error.
  EXPECT_TRUE(platform::ReadEnvironmentFile(root + "/etc/halvex/environment").empty());
  const std::string language = ReadFileBytes(root + "/usr/share/halvex/Halvex_Mervo_Config_ru.ini");
  EXPECT_EQ(language.rfind("[TITLE]\r\nrstrLangId=25\r\n", 0), 0u) << language.substr(0, 80);
  EXPECT_NE(language.find("[SCHEDULE]"), std::string::npos);
}

TEST(InstallLayoutTest, InstallIntoATemporaryRootGivesTheLayoutAndTheToolsRunFromThere) {
  TempDir dir;
  const std::string root = dir.File("root");
  ASSERT_EQ(Shell("DESTDIR='" + root + "' cmake --install '" + HALVEX_BINARY_DIR +
                  "' --prefix /usr >'" + dir.File("install.log") + "' 2>&1"),
            0)
      << ReadFileBytes(dir.File("install.log"));
  CheckInstalledFiles(root);

  // A tool run by its link finds the programs' folder: halvex-sc answers, and the control
  // panel finds the applet beside its program.
  EXPECT_EQ(Shell("'" + root + "/usr/sbin/halvex-sc' --help >/dev/null"), 0);
  const std::string list = dir.File("list");
  EXPECT_EQ(Shell("HALVEX_REGISTRY='" + dir.File("registry.db") + "' HALVEX_LANGUAGE_DIR='" + root +
                  "/usr/share/halvex' QT_QPA_PLATFORM=offscreen '" + root +
                  "/usr/sbin/halvex-control-panel' --list >'" + list + "' 2>&1"),
            0)
      << ReadFileBytes(list);
  EXPECT_NE(ReadFileBytes(list).find("Halvex"), std::string::npos) << ReadFileBytes(list);
}

TEST(InstallLayoutTest, TheDebianPackageHoldsTheLayoutItsScriptsAndItsConfiguration) {
  TempDir dir;
  ASSERT_EQ(Shell("cpack --config '" + std::string(HALVEX_BINARY_DIR) + "/CPackConfig.cmake' -B '" +
                  dir.File("package") + "' >'" + dir.File("cpack.log") + "' 2>&1"),
            0)
      << ReadFileBytes(dir.File("cpack.log"));
  const std::string deb = dir.File("package/halvex_" HALVEX_PACKAGE_VERSION "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << ReadFileBytes(dir.File("cpack.log"));
  const std::string root = dir.File("root");
  ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "'"), 0);
  // dpkg-deb -x gives the root folder itself the package's mode; the rest is the layout.
  CheckInstalledFiles(root);
  ASSERT_EQ(Shell("dpkg-deb -e '" + deb + "' '" + dir.File("control") + "'"), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("control/conffiles")), "/etc/halvex/environment\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(Mode(dir.File(std::string("control/") + script)), 0755) << script;
  }
  EXPECT_NE(ReadFileBytes(dir.File("control/postinst")).find("enable halvex.service"),
            std::string::npos);
  const std::string control = ReadFileBytes(dir.File("control/control"));
  EXPECT_NE(control.find("\nDepends: dbus"), std::string::npos) << control;
  EXPECT_NE(control.find("libpq5"), std::string::npos) << control;
}

}  // namespace
}  // namespace halvex::testing
