// Build tool: the language files of the settings applet as the installation puts them in
// /usr/share/halvex/, one for every language the applet ships (Russian, the default file, and
// English), written by the applet's own writer.
//
//   halvex_language_file OUT_DIR
#include <exception>
#include <iostream>
#include <string>

#include "settings_applet/language/language_form.h"
#include "settings_applet/language/shipped_languages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: halvex_language_file OUT_DIR\n";
    return 2;
  }
  try {
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    for (const halvex::applet::TShippedLanguage& language : halvex::applet::ShippedLanguages()) {
      halvex::applet::WriteLanguageFile(folder, language);
    }
  } catch (const std::exception& e) {
    std::cerr << "halvex_language_file: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
