// Build tool: the Russian language file of the settings applet as the installation puts it in
// /usr/share/halvex/, written by the applet's own writer of the default file.
//
//   halvex_language_file OUT_DIR
#include <exception>
#include <iostream>
#include <string>

#include "settings_applet/language/language_form.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: halvex_language_file OUT_DIR\n";
    return 2;
  }
  try {
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    halvex::applet::WriteDefaultLanguageFile(folder);
  } catch (const std::exception& e) {
    std::cerr << "halvex_language_file: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
