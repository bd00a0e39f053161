// Where the applet finds its language files: the folder the installation fills, and the
// applet's data folder only when the installed Russian file is missing, so that the applet
// never writes among the installed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings_applet/language/lang_utils.h"
#include "settings_applet/language/language_form.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::applet {
namespace {

using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

TEST(LanguageFolderTest, InstalledFolderWhenItHoldsTheRussianFileElseTheDataFolder) {
  TempDir dir;
  ScopedEnv env;
  env.Set("HALVEX_DATA_DIR", dir.File("data"));
  env.Unset("HALVEX_LANGUAGE_DIR");
  const std::string installed = dir.File("share/");
  const std::string data_folder = dir.File("data/Halvex_Export_Config/");

  // Nothing installed: the applet writes the Russian file into its data folder, and reads it
  // from there afterwards.
  EXPECT_EQ(LanguageFolderOf(installed), data_folder);
  WriteDefaultLanguageFile(LanguageFolderOf(installed));
  EXPECT_TRUE(std::filesystem::is_regular_file(data_folder + kRussianLangFile));
  EXPECT_FALSE(std::filesystem::exists(installed));
  EXPECT_EQ(LanguageFolderOf(installed), data_folder);

  // Installed: the installed folder, with the files installed beside the Russian one.
  WriteDefaultLanguageFile(installed);
  EXPECT_EQ(LanguageFolderOf(installed), installed);

  // HALVEX_LANGUAGE_DIR names the folder, whatever it holds.
  env.Set("HALVEX_LANGUAGE_DIR", dir.File("elsewhere"));
  EXPECT_EQ(LanguageFolderOf(installed), dir.File("elsewhere/"));
}

}  // namespace
}  // namespace halvex::applet
