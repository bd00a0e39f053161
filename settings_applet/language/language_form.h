// The language handling of the settings form: choosing the language when the form is created,
// applying a language file's texts to the form (ApplyLanguage), writing the default Russian
// file and the language combo's change handler.
//
// Controls are found by object name. The module's globals CurrentLanguageId and FormCaption
// (settings_applet/module/cpl_main.h) are read and set here.
//
// Threads: the GUI thread only.
#pragma once

#include <string>

#include "settings_applet/language/lang_utils.h"
#include "settings_applet/language/shipped_languages.h"

namespace halvex::applet {

class TfmConfig;

// The form's list of language files (kept in TfmConfig::LangList).
TLangList& FormLangList(TfmConfig& form);

// The creation hook of TfmConfig: connects the language combo to cbLanguageChange and runs
// SelectFormLanguage. Throws ProfileWriteError when the default file must be written and
// cannot be.
void InstallFormLanguage(TfmConfig& form);

// Chooses the language of CurrentLanguageId (falling back to 25 and to a freshly written
// default file), fills cbLanguage, sets LangDir and LangFile and applies the texts.
void SelectFormLanguage(TfmConfig& form);

// Sets every text of the form from LangFile, or the built-in texts when that file does not
// exist; CurrentLanguageId := the file's rstrLangId (25 when missing or without a file);
// FormCaption := the form's caption; Qt's own texts follow the language
// (qt_translations.h). The schedule frame then reads its own section.
void ApplyLanguage(TfmConfig& form);

// Writes (or refreshes) the file of a shipped language in lang_dir: TITLE, then every key the
// language has a text for, in double quotes; other keys of the file are kept. Throws
// ProfileWriteError "Unable to write to <path>".
void WriteLanguageFile(const std::string& lang_dir, const TShippedLanguage& language);
// The same for the Russian file, whose texts are the built-in ones.
void WriteDefaultLanguageFile(const std::string& lang_dir);

// The user chose entry `index` of the language combo: apply that file and store its id at
// once (a failure to store is shown in the form's error box; the texts stay applied). A
// read-only form, which said so when it opened, applies the language without storing it.
void cbLanguageChange(TfmConfig& form, int index);

// A WORDS text in the language `lang_id` as the form would choose it, for a message shown
// where there is no form: the file of that id in the language folder, else the Russian
// one, else the built-in text.
std::string LanguageText(int lang_id, const std::string& key);

// A reader of language texts for the schedule frame (ReadLanguageString on a full path).
std::string ReadScheduleLanguageText(const std::string& file_name, const std::string& section,
                                     const std::string& key, const std::string& default_text);

}  // namespace halvex::applet
