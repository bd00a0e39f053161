// The installation into a temporary root with DESTDIR (README, "Building and installing"):
// everything lands in the places of the file-system hierarchy, nothing else is installed, and
// the installed tools work from there. The Debian packages: debian_packages_test.cc.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fixtures/temp_dir.h"
#include "tests/install/package_tree.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What an installation without the package holds: both packages' files, and the folders of
// the data and the journals (which the package's postinst makes).
FileTree ExpectedTree() {
  FileTree tree = PackageTree(Package::kHalvex);
  tree.merge(PackageTree(Package::kHalvexConfig));
  for (const char* folder : {"var", "var/lib", "var/lib/halvex", "var/log", "var/log/halvex"}) {
    tree[folder] = 'd';
  }
  return tree;
}

TEST(InstallLayoutTest, InstallIntoATemporaryRootGivesTheLayoutAndTheToolsRunFromThere) {
  TempDir dir;
  const std::string root = dir.File("root");
  ASSERT_EQ(Shell("DESTDIR='" + root + "' cmake --install '" + HALVEX_BINARY_DIR +
                  "' --prefix /usr >'" + dir.File("install.log") + "' 2>&1"),
            0)
      << ReadFileBytes(dir.File("install.log"));
  EXPECT_EQ(TreeOf(root), ExpectedTree());
  ExpectPackageContents(root, Package::kHalvex);
  ExpectPackageContents(root, Package::kHalvexConfig);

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

}  // namespace
}  // namespace halvex::testing
