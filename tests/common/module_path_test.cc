/*
 * Checks that the module path is that of the running executable and that folders are cut from
 * paths with the separator kept.
 */
#include "common/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace halvex {
namespace {

TEST(ModulePath, IsTheRunningExecutableAndItsFolder) {
  const std::string path = GetModulePath();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  // Holds only while the test executable itself is named common_tests.
  EXPECT_EQ(std::filesystem::path(path).filename(), "common_tests");
  EXPECT_EQ(ProgramFolder(), path.substr(0, path.size() - std::string("common_tests").size()));
  EXPECT_EQ(ProgramFolder().back(), '/');
}

TEST(ModulePath, FolderOf) {
  // The cut is after the last slash; without one the folder is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/halvex/bin/prog", "/opt/halvex/bin/"},
      {"/prog", "/"},
      {"prog", ""},
      {"a//b", "a//"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderOf(path), folder) << path;
}

}  // namespace
}  // namespace halvex
