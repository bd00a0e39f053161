/*
 * Maps a language identifier to a Qt language and swaps the matching Qt catalog into the
 * application. Loading and unloading share one translator held in a function-local static; while
 * it is empty, no catalog from here is installed. Loading unloads first, so a language that is
 * unknown or has no catalog does not leave the previous one showing.
 */
#include "settings_applet/language/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace halvex::applet {
namespace {

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QLocale::Language LanguageOfId(int lang_id) {
  struct Known {
    int id;
    QLocale::Language language;
  };
  // The primary language identifiers of the languages Qt translates itself.
  static constexpr Known kKnown[] = {
      {0x01, QLocale::Arabic},     {0x02, QLocale::Bulgarian}, {0x03, QLocale::Catalan},
      {0x04, QLocale::Chinese},    {0x05, QLocale::Czech},     {0x06, QLocale::Danish},
      {0x07, QLocale::German},     {0x09, QLocale::English},   {0x0a, QLocale::Spanish},
      {0x0b, QLocale::Finnish},    {0x0c, QLocale::French},    {0x0d, QLocale::Hebrew},
      {0x0e, QLocale::Hungarian},  {0x10, QLocale::Italian},   {0x11, QLocale::Japanese},
      {0x12, QLocale::Korean},     {0x13, QLocale::Dutch},     {0x15, QLocale::Polish},
      {0x16, QLocale::Portuguese}, {0x19, QLocale::Russian},   {0x1a, QLocale::Croatian},
      {0x1b, QLocale::Slovak},     {0x1d, QLocale::Swedish},   {0x1f, QLocale::Turkish},
      {0x22, QLocale::Ukrainian},  {0x24, QLocale::Slovenian}, {0x26, QLocale::Latvian},
      {0x27, QLocale::Lithuanian}, {0x29, QLocale::Persian},   {0x56, QLocale::Galician},
  };
  for (const Known& known : kKnown) {
    // The whole number is compared: 25 (0x19) gives Russian, but 1049 (0x419) gives QLocale::C.
    if (known.id == lang_id) return known.language;
  }
  return QLocale::C;
}

void LoadQtTranslations(int lang_id) {
  UnloadQtTranslations();
  const QLocale::Language language = LanguageOfId(lang_id);
  if (language == QLocale::C) return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QLocale(language), "qt", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return;
  }
  // Qt does not take ownership, so the translator must outlive its installation; moving the
  // unique_ptr keeps the address Qt holds.
  QCoreApplication::installTranslator(translator.get());
  Installed() = std::move(translator);
}

void UnloadQtTranslations() {
  if (!Installed()) return;
  // Qt must let go of the translator before reset destroys it.
  QCoreApplication::removeTranslator(Installed().get());
  Installed().reset();
}

}  // namespace halvex::applet
