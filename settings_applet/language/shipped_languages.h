// The languages whose files the applet ships: Russian, the default file whose texts are the
// built-in ones, and English. The installation writes every one of them into the language
// folder (install/language_file.cc); the applet itself writes only the Russian file, when it
// is missing.
#pragma once

#include <string>
#include <vector>

#include "settings_applet/language/lang_keys.h"

namespace halvex::applet {

struct TShippedLanguage {
  const char* tag;   // the file is "Halvex_Mervo_Config_<tag>.ini"
  int lang_id;       // rstrLangId
  const char* name;  // rstrLangName
  // The text the file holds for a key; nullptr when the file leaves the key out.
  const char* (*text)(const LangKeyRow& row);

  std::string FileName() const;
};

// Russian first.
const std::vector<TShippedLanguage>& ShippedLanguages();

}  // namespace halvex::applet
