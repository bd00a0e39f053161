// Qt's own texts in the language of the applet: the folder picker's labels and buttons and the
// standard buttons of Qt's dialogs come from Qt's translation catalog of that language
// ("qt_<language>.qm" in Qt's translations folder), so that they match the form around them.
//
// A language is named by the primary language identifier that a language file carries as its
// rstrLangId (25 Russian, 9 English, ...).
//
// Threads: the GUI thread only.
#pragma once

#include <QLocale>

namespace halvex::applet {

// The language of a primary language identifier; QLocale::C for one this table does not know.
QLocale::Language LanguageOfId(int lang_id);

// Puts Qt's catalog of the language in place of the one put before (none when the language has
// no catalog, so Qt's texts are then its own English ones). REQUIRES: an application object.
void LoadQtTranslations(int lang_id);
// Takes the catalog away again (before the application object ends).
void UnloadQtTranslations();

}  // namespace halvex::applet
