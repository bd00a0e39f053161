/*
 * Locates the language folder, searches it by mask and reads values from the files found.
 * FindLanguageFile and EnumLanguageFiles both go through MatchingFiles, so they see the same files
 * in the same order. FillLanguageCombo then shows such a list, with combo positions equal to list
 * positions.
 */
#include "settings_applet/language/lang_utils.h"

#include <fnmatch.h>
#include <strings.h>

#include <QComboBox>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/data_folders.h"
#include "platform/base/text.h"
#include "settings_applet/language/profile_file.h"

namespace halvex::applet {
namespace {

// Keeps the trailing slash, so folder + name is a path: "/a/x_*.ini" gives "/a/". A mask without a
// slash gives "", which MatchingFiles searches as ".".
std::string FolderOfMask(const std::string& mask) {
  size_t slash = mask.rfind('/');
  return slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
}

// The files of mask's folder whose names match its pattern, in file-search order.
std::vector<std::string> MatchingFiles(const std::string& mask) {
  const std::string folder = FolderOfMask(mask);
  const std::string pattern(BaseName(mask));
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  if (ec) return names;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    std::string name = entry.path().filename().string();
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
  }
  // Names that differ only in letter case compare equal at first; the byte comparison then gives
  // them a fixed order, whatever order the directory yields.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int order = strcasecmp(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
  });
  return names;
}

// The applet as a program with a data folder of its own.
constexpr char kAppletProgram[] = "Halvex_Export_Config";

}  // namespace

std::string LanguageFolder() { return LanguageFolderOf(kInstalledLanguageFolder); }

std::string LanguageFolderOf(const std::string& installed_folder) {
  const char* dir = std::getenv("HALVEX_LANGUAGE_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  // The installed folder belongs to the package: the applet never writes there.
  std::error_code ec;
  // The names are simply joined, so installed_folder must end in "/". The Russian file alone
  // decides: a folder holding just the English one is passed over.
  if (std::filesystem::is_regular_file(installed_folder + kRussianLangFile, ec)) {
    return installed_folder;
  }
  return ProgramDataFolder(kAppletProgram);
}

std::string ReadLanguageString(const std::string& dir, const std::string& file_name,
                               const std::string& section, const std::string& key,
                               const std::string& default_value) {
  return ProfileFile(dir + file_name).ReadString(section, key, default_value);
}

std::string FindLanguageFile(const std::string& mask, int lang_id) {
  std::string folder = FolderOfMask(mask);
  for (const std::string& name : MatchingFiles(mask)) {
    ProfileFile file(folder + name);
    if (!file.SectionExists(kTitleSection)) continue;
    // A file without an id reads as -1 here, so a search for 0 does not find it, although
    // EnumLanguageFiles lists it with id 0.
    if (file.ReadInteger(kTitleSection, kLangIdKey, -1) == lang_id) return name;
  }
  return "";
}

void EnumLanguageFiles(const std::string& mask, TLangList& list) {
  list.clear();
  std::string folder = FolderOfMask(mask);
  for (const std::string& name : MatchingFiles(mask)) {
    ProfileFile file(folder + name);
    if (!file.SectionExists(kTitleSection)) continue;
    list.push_back(TLangRecord{name, file.ReadString(kTitleSection, kLangNameKey, ""),
                               file.ReadInteger(kTitleSection, kLangIdKey, 0)});
  }
}

bool FillLanguageCombo(int lang_id, const TLangList& list, QComboBox* combo) {
  bool found = false;
  combo->clear();
  for (const TLangRecord& record : list) {
    combo->addItem(QString::fromStdString(record.LangName));
    if (record.LangId == lang_id) {
      combo->setCurrentIndex(combo->count() - 1);
      found = true;
    }
  }
  // Qt selects the first item by itself when one is added to an empty combo, so "nothing matched"
  // has to be set explicitly.
  if (!found) combo->setCurrentIndex(-1);
  return found;
}

}  // namespace halvex::applet
