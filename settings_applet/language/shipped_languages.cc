/*
 * Pairs each shipped language with a function that picks its text for a key row, so that a file
 * can be written the same way for each language.
 */
#include "settings_applet/language/shipped_languages.h"

#include "settings_applet/language/english_texts.h"
#include "settings_applet/language/lang_utils.h"

namespace halvex::applet {
namespace {

// The flag decides, not the text: a row outside the default file gives nullptr whatever its
// default_text.
const char* RussianText(const LangKeyRow& row) {
  return row.in_default_file ? row.default_text : nullptr;
}

const char* EnglishText(const LangKeyRow& row) { return EnglishTextOf(row.section, row.key); }

}  // namespace

std::string TShippedLanguage::FileName() const {
  return std::string(kLangFilePrefix) + "_" + tag + ".ini";
}

const std::vector<TShippedLanguage>& ShippedLanguages() {
  static const std::vector<TShippedLanguage> kLanguages = {
      {"ru", kRussianLangId, kRussianLangName, RussianText},
      {"en", kEnglishLangId, "English", EnglishText},
  };
  return kLanguages;
}

}  // namespace halvex::applet
