// Finding and reading the language files of the settings applet.
//
// A language file is "Halvex_Mervo_Config_<tag>.ini" in the language folder: a profile file
// in windows-1251 with the sections TITLE (rstrLangId, rstrLangName), WORDS and SCHEDULE. A
// file matching the mask without a section TITLE is not a language file and is ignored.
//
// The language folder is $HALVEX_LANGUAGE_DIR when set; else /usr/share/halvex/ (the system
// folder of the control panel on the original platform), where the installation puts the
// language files, when the Russian file is there; else the applet's data folder
// (/var/lib/halvex/Halvex_Export_Config/), where the applet writes the Russian file itself. It
// always ends in "/".
//
// File-search order is the order of the names, compared without regard to letter case; the
// mask's name part matches without regard to letter case too. No routine fails on a missing
// file or folder.
#pragma once

#include <string>
#include <vector>

class QComboBox;

namespace halvex::applet {

inline constexpr char kLangFilePrefix[] = "Halvex_Mervo_Config";
inline constexpr char kLangFileMask[] = "Halvex_Mervo_Config_*.ini";
inline constexpr char kRussianLangFile[] = "Halvex_Mervo_Config_ru.ini";
inline constexpr int kRussianLangId = 25;
inline constexpr int kEnglishLangId = 9;

inline constexpr char kTitleSection[] = "TITLE";
inline constexpr char kWordsSection[] = "WORDS";
inline constexpr char kScheduleSection[] = "SCHEDULE";
inline constexpr char kLangIdKey[] = "rstrLangId";
inline constexpr char kLangNameKey[] = "rstrLangName";

struct TLangRecord {
  std::string FileName;  // without folder
  std::string LangName;  // rstrLangName, empty when missing
  int LangId = 0;        // rstrLangId, 0 when missing
};
using TLangList = std::vector<TLangRecord>;

inline constexpr char kInstalledLanguageFolder[] = "/usr/share/halvex/";

// The language folder, ending in "/".
std::string LanguageFolder();
// The same choice with another installed folder (ending in "/") in place of
// kInstalledLanguageFolder.
std::string LanguageFolderOf(const std::string& installed_folder);

// The value of key in section of dir + file_name; default_value when the file, section or key
// is missing or the file cannot be read.
std::string ReadLanguageString(const std::string& dir, const std::string& file_name,
                               const std::string& section, const std::string& key,
                               const std::string& default_value);

// The name of the first file matching mask (a folder and a name pattern with "*" and "?")
// whose TITLE carries rstrLangId == lang_id; "" when there is none.
std::string FindLanguageFile(const std::string& mask, int lang_id);

// The language files matching mask, in file-search order.
void EnumLanguageFiles(const std::string& mask, TLangList& list);

// Fills the combo with the language names and selects each entry of lang_id as it passes it,
// so the last one stays selected. True when at least one entry matched.
bool FillLanguageCombo(int lang_id, const TLangList& list, QComboBox* combo);

}  // namespace halvex::applet
