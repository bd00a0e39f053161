#include "common/module_path.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "common/zorvat_res_lib.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using halvex::testing::TempDir;

TEST(ModulePath, IsTheRunningExecutableAndItsFolder) {
  const std::string path = GetModulePath();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(path).filename(), "common_tests");
  EXPECT_EQ(ProgramFolder(), path.substr(0, path.size() - std::string("common_tests").size()));
  EXPECT_EQ(ProgramFolder().back(), '/');
}

TEST(ModulePath, FolderOf) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/halvex/bin/prog", "/opt/halvex/bin/"},
      {"/prog", "/"},
      {"prog", ""},
      {"a//b", "a//"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderOf(path), folder) << path;
}

// The resource library is loaded from the given folder when it is there and is otherwise
// silently absent; a file that is not a library counts as absent.
TEST(ZorvatResLib, LoadsOnlyALibraryThatIsThere) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  {
    ZorvatResLib absent(folder);
    EXPECT_EQ(absent.handle(), nullptr);
    EXPECT_EQ(ResLibHandle(), nullptr);
  }
  halvex::testing::WriteFileBytes(folder + "ZorvatRes.so", "not an ELF file");
  {
    ZorvatResLib broken(folder);
    EXPECT_EQ(broken.handle(), nullptr);
    EXPECT_EQ(dlerror(), nullptr) << "the failure is not left behind for others to find";
  }
  // Any real shared library serves (here a copy of zlib): nothing takes a resource from it.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  std::filesystem::copy_file(info.dli_fname, folder + "ZorvatRes.so",
                             std::filesystem::copy_options::overwrite_existing);
  {
    ZorvatResLib present(folder);
    EXPECT_NE(present.handle(), nullptr);
    EXPECT_EQ(ResLibHandle(), present.handle());
  }
  EXPECT_EQ(ResLibHandle(), nullptr);
}

TEST(ZorvatResLib, TranslateTextReturnsTheTextUnchanged) {
  for (const std::string text : {"", "Ошибка", "Error. Login is not set!"}) {
    EXPECT_EQ(TranslateText(text), text);
  }
}

}  // namespace
}  // namespace halvex
