// The English texts of the language file: one for every key of WORDS and SCHEDULE
// (lang_keys.h). The applet's built-in texts are Russian; these make the English file that the
// installation ships beside the Russian one (shipped_languages.h).
#pragma once

namespace halvex::applet {

// The English text of `key` in `section`; nullptr for a key this table does not hold.
const char* EnglishTextOf(const char* section, const char* key);

}  // namespace halvex::applet
