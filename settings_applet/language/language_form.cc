/*
 * Applies a language file to the settings form and writes the files that ship. SelectFormLanguage
 * picks the folder and file, creating the default file if needed, and ends in ApplyLanguage;
 * cbLanguageChange enters there too when the user picks another entry. ApplyLanguage walks the key
 * table and hands each WORDS text to its targets, then sets what depends on the whole language:
 * Qt's translations, the locale, the price combos and the schedule frame. The form's LangDir,
 * LangFile and language list, together with the global CurrentLanguageId, carry the state between
 * these steps.
 */
#include "settings_applet/language/language_form.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <filesystem>

#include "settings_applet/controls/plus_group_box.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/message_dlg.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/language/lang_keys.h"
#include "settings_applet/language/profile_file.h"
#include "settings_applet/language/qt_translations.h"
#include "settings_applet/module/am_dcom_config.h"
#include "settings_applet/module/cpl_main.h"
#include "settings_applet/schedule/time_table.h"

namespace halvex::applet {
namespace {

// The form's kept texts by their language key.
std::string* FormTextSlot(TConfigFormTexts& texts, const std::string& key) {
  // Pointers to members let one static table serve whichever TConfigFormTexts is passed in. The
  // dialog texts need a table of their own because they live in the nested TMessageDlgTexts.
  struct Slot {
    const char* key;
    std::string TConfigFormTexts::*text;
  };
  static const Slot kSlots[] = {
      {"rstrConnectError", &TConfigFormTexts::rstrConnectError},
      {"rstrNoHalvex", &TConfigFormTexts::rstrNoHalvex},
      {"rstrConnectTrue", &TConfigFormTexts::rstrConnectTrue},
      {"rstrCheckSchema", &TConfigFormTexts::rstrCheckSchema},
      {"rstrSelectDirisReadOnly", &TConfigFormTexts::rstrSelectDirisReadOnly},
      {"rstrScheduleCannotBeEmpty", &TConfigFormTexts::rstrScheduleCannotBeEmpty},
      {"rstrDirSelect", &TConfigFormTexts::rstrDirSelect},
      {"rstrByTerminal", &TConfigFormTexts::rstrByTerminal},
      {"rstrByConverting", &TConfigFormTexts::rstrByConverting},
      {"rstrNoServerSection", &TConfigFormTexts::rstrNoServerSection},
      {"rstrServerUnreachable", &TConfigFormTexts::rstrServerUnreachable},
      {"rstrNoDatabase", &TConfigFormTexts::rstrNoDatabase},
      {"rstrValueOutOfRange", &TConfigFormTexts::rstrValueOutOfRange},
      {"rstrSMTPPortName", &TConfigFormTexts::rstrSMTPPortName},
      {"rstrPOP3PortName", &TConfigFormTexts::rstrPOP3PortName},
      {"rstrIntervalName", &TConfigFormTexts::rstrIntervalName},
      {"rstrTimeOutIntervalName", &TConfigFormTexts::rstrTimeOutIntervalName},
      {"rstrTimeOutCountName", &TConfigFormTexts::rstrTimeOutCountName},
      {"rstrHttpPortName", &TConfigFormTexts::rstrHttpPortName},
      {"rstrNumberOnly", &TConfigFormTexts::rstrNumberOnly},
      {"rstrSameExchangeFolder", &TConfigFormTexts::rstrSameExchangeFolder},
      {"rstrSMTPLoginName", &TConfigFormTexts::rstrSMTPLoginName},
      {"rstrSMTPPassName", &TConfigFormTexts::rstrSMTPPassName},
      {"rstrPOP3LoginName", &TConfigFormTexts::rstrPOP3LoginName},
      {"rstrPOP3PassName", &TConfigFormTexts::rstrPOP3PassName},
      {"rstrAccountValueTooLong", &TConfigFormTexts::rstrAccountValueTooLong},
      {"rstrAccountValueCharacter", &TConfigFormTexts::rstrAccountValueCharacter},
      {"rstrSettingsNotWritable", &TConfigFormTexts::rstrSettingsNotWritable},
      {"rstrSMTPSettingsName", &TConfigFormTexts::rstrSMTPSettingsName},
      {"rstrPOP3SettingsName", &TConfigFormTexts::rstrPOP3SettingsName},
      {"rstrServiceStartFailed", &TConfigFormTexts::rstrServiceStartFailed},
      {"rstrServicePauseFailed", &TConfigFormTexts::rstrServicePauseFailed},
      {"rstrServiceStopFailed", &TConfigFormTexts::rstrServiceStopFailed},
  };
  struct DialogSlot {
    const char* key;
    std::string TMessageDlgTexts::*text;
  };
  static const DialogSlot kDialogSlots[] = {
      {"vrstrOK", &TMessageDlgTexts::vrstrOK},
      {"vrstrCancel", &TMessageDlgTexts::vrstrCancel},
      {"vrstrAbort", &TMessageDlgTexts::vrstrAbort},
      {"vrstrRepeate", &TMessageDlgTexts::vrstrRepeate},
      {"vrstrIgnore", &TMessageDlgTexts::vrstrIgnore},
      {"vrstrYes", &TMessageDlgTexts::vrstrYes},
      {"vrstrNo", &TMessageDlgTexts::vrstrNo},
      {"vrstrAll", &TMessageDlgTexts::vrstrAll},
      {"vrstrAllNo", &TMessageDlgTexts::vrstrAllNo},
      {"vrstrAllYes", &TMessageDlgTexts::vrstrAllYes},
      {"vrstrWarning", &TMessageDlgTexts::vrstrWarning},
      {"vrstrError", &TMessageDlgTexts::vrstrError},
      {"vrstrReport", &TMessageDlgTexts::vrstrReport},
      {"vrstrconfirmation", &TMessageDlgTexts::vrstrconfirmation},
  };
  for (const Slot& slot : kSlots) {
    if (key == slot.key) return &(texts.*slot.text);
  }
  for (const DialogSlot& slot : kDialogSlots) {
    if (key == slot.key) return &(texts.dialog.*slot.text);
  }
  // ApplyText skips a null slot, so a kText key that is in neither table is dropped silently. A
  // new kept text needs its entry here as well as its row in the key table.
  return nullptr;
}

// A caption's line break is written as the original platform wrote it, a line feed and a
// carriage return (either order); shown, it is one line break, and the next line starts at its
// first letter.
QString CaptionLines(QString text) {
  // The pairs must go before the single carriage return. "a\r\nb" becomes "a\nb"; with the last
  // replacement done first it would become "a\n\nb", a blank line too many.
  text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// The order of the casts matters: labels, buttons and group boxes are QWidgets as well, so the
// window title has to be the last choice.
void SetCaption(QObject* object, const QString& given) {
  const QString text = CaptionLines(given);
  if (auto* label = qobject_cast<QLabel*>(object)) {
    // A language text is shown as it stands, never taken as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
    group->setTitle(text);
  } else if (auto* widget = qobject_cast<QWidget*>(object)) {
    widget->setWindowTitle(text);
  }
}

// An index past the end is ignored and adds no item, so a control must have its items before the
// language is applied.
void SetItem(QObject* object, int index, const QString& text) {
  if (auto* group = qobject_cast<TRadioGroup*>(object)) {
    if (index < group->ItemCount()) group->SetItemCaption(index, text);
  } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
    if (index < combo->count()) combo->setItemText(index, text);
  }
}

// Gives one key's text to all its targets.
void ApplyText(TfmConfig& form, const LangKeyRow& row, const std::string& text) {
  QString qtext = QString::fromStdString(text);
  // A row with fewer than eight targets leaves the others at kNone with a null name; they look up
  // no object and fall through the switch. A name that is not on the form gives a null object,
  // which each case that uses it checks.
  for (const LangTarget& target : row.targets) {
    QObject* object = target.name != nullptr ? form.findChild<QObject*>(target.name) : nullptr;
    switch (target.kind) {
      case LangTargetKind::kCaption:
        if (object) SetCaption(object, qtext);
        break;
      case LangTargetKind::kHint:
        if (auto* widget = qobject_cast<QWidget*>(object)) widget->setToolTip(qtext);
        break;
      case LangTargetKind::kCaptionAndHint:
        if (object) SetCaption(object, qtext);
        if (auto* widget = qobject_cast<QWidget*>(object)) widget->setToolTip(qtext);
        break;
      case LangTargetKind::kItem:
        if (object) SetItem(object, target.index, qtext);
        break;
      case LangTargetKind::kSideBarItem:
        if (auto* bar = qobject_cast<TSideBar*>(object)) {
          if (target.index < bar->ItemCount()) bar->SetItemCaption(target.index, qtext);
        }
        break;
      case LangTargetKind::kSideBarItemHint:
        if (auto* bar = qobject_cast<TSideBar*>(object)) {
          if (target.index < bar->ItemCount()) bar->SetItemHint(target.index, qtext);
        }
        break;
      case LangTargetKind::kRefusalHint:
        if (auto* edit = qobject_cast<TRCustomEdit*>(object)) edit->SetRefusalHint(qtext);
        break;
      case LangTargetKind::kFormCaption:
        form.setWindowTitle(qtext);
        FormCaption = text;
        break;
      case LangTargetKind::kText:
        if (std::string* slot = FormTextSlot(form.Texts, row.key)) *slot = text;
        break;
      // Nothing is done for these here. The price combos are filled by ApplyPriceItems from the
      // kept texts once all rows are through, and the schedule frame reads its own section.
      case LangTargetKind::kPriceItem:
      case LangTargetKind::kSchedule:
      case LangTargetKind::kNone:
        break;
    }
  }
}

// The seven visible price combos get the two price texts, keeping their selection.
void ApplyPriceItems(TfmConfig& form) {
  // Reads the texts that ApplyText has stored in the form, so it has to run after the loop over
  // the rows; earlier it would show the previous language.
  QString by_terminal = QString::fromStdString(form.Texts.rstrByTerminal);
  QString by_converting = QString::fromStdString(form.Texts.rstrByConverting);
  for (const char* name : kVisiblePriceCombos) {
    auto* combo = form.findChild<QComboBox*>(name);
    if (combo == nullptr) continue;
    int index = combo->currentIndex();
    // Adding an item to an empty combo selects it, so the index is saved before and set again
    // after, -1 included. Signals are blocked meanwhile, so that changing the texts does not look
    // like a change of the setting.
    QSignalBlocker blocker(combo);
    while (combo->count() < 2) combo->addItem(QString());
    combo->setItemText(0, by_terminal);
    combo->setItemText(1, by_converting);
    combo->setCurrentIndex(index);
  }
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void EnumFormLanguages(TfmConfig& form) {
  EnumLanguageFiles(form.LangDir + kLangFileMask, FormLangList(form));
}

bool FillFormCombo(TfmConfig& form, int lang_id) {
  return FillLanguageCombo(lang_id, FormLangList(form), form.cbLanguage);
}

}  // namespace

TLangList& FormLangList(TfmConfig& form) {
  // The list sits in a std::any, so its type is checked before the cast, which would otherwise
  // throw. An unset or differently typed value is replaced by an empty list. The reference
  // returned points into the form and lives no longer than it.
  if (!form.LangList.has_value() || form.LangList.type() != typeid(TLangList)) {
    form.LangList = TLangList();
  }
  return std::any_cast<TLangList&>(form.LangList);
}

void InstallFormLanguage(TfmConfig& form) {
  // The handler holds the form by reference and is stored in that same form. It is set before the
  // first selection.
  form.OnLanguageChange = [&form](int index) { cbLanguageChange(form, index); };
  SelectFormLanguage(form);
}

// Settles on an entry in steps: the wanted language, else Russian, else Russian again after
// writing its file anew. With CurrentLanguageId 9 and only the Russian file present, the first
// fill finds nothing, the id becomes 25 and the second fill selects it.
void SelectFormLanguage(TfmConfig& form) {
  form.LangDir = LanguageFolder();
  if (!IsFile(form.LangDir + kRussianLangFile)) WriteDefaultLanguageFile(form.LangDir);
  // The folder is listed only after the Russian file has been written, so that a new file is
  // already in the list. For the same reason each later write is followed by a new listing.
  EnumFormLanguages(form);
  if (FormLangList(form).empty()) {
    WriteDefaultLanguageFile(form.LangDir);
    CurrentLanguageId = kRussianLangId;
    EnumFormLanguages(form);
  }
  if (!FillFormCombo(form, CurrentLanguageId)) {
    CurrentLanguageId = kRussianLangId;
    if (!FillFormCombo(form, kRussianLangId)) {
      WriteDefaultLanguageFile(form.LangDir);
      EnumFormLanguages(form);
      FillFormCombo(form, kRussianLangId);
    }
  }
  // Without a selected entry (the written file is not found again) the built-in texts stand.
  int index = form.cbLanguage->currentIndex();
  const TLangList& list = FormLangList(form);
  // The combo was filled from this very list, so its index is also the index of the record. An
  // empty LangFile makes ApplyLanguage use the built-in texts.
  form.LangFile = (index >= 0 && index < static_cast<int>(list.size()))
                      ? form.LangDir + list[index].FileName
                      : std::string();
  ApplyLanguage(form);
}

void ApplyLanguage(TfmConfig& form) {
  bool have_file = IsFile(form.LangFile);
  // A file that cannot be read gives every key its built-in text.
  ProfileFile file(have_file ? form.LangFile : std::string());
  // The id is taken from the file, not from the caller, and replaces what was there. A file
  // without an id counts as Russian, 25, though its list record says 0.
  CurrentLanguageId =
      have_file ? file.ReadInteger(kTitleSection, kLangIdKey, kRussianLangId) : kRussianLangId;
  for (int i = 0; i < LangKeyRowCount(); ++i) {
    const LangKeyRow& row = LangKeyRows()[i];
    // SCHEDULE rows are left to the schedule frame, which gets its texts at the end of this
    // function.
    if (std::string(row.section) != kWordsSection) continue;
    std::string builtin = row.BuiltinText();
    ApplyText(form, row, have_file ? file.ReadString(kWordsSection, row.key, builtin) : builtin);
  }
  // Takes the title the form really has, so FormCaption agrees with it even if no row has set the
  // caption.
  FormCaption = form.windowTitle().toStdString();
  // Qt's own dialogs (the folder picker) speak the form's language too, and the form's dates
  // (the names of months and days of the date drop-down) follow that language's locale.
  LoadQtTranslations(CurrentLanguageId);
  form.SetLanguageLocale(QLocale(LanguageOfId(CurrentLanguageId)));
  ApplyPriceItems(form);
  if (form.frmTimetable != nullptr) {
    // The reader is handed over before GetLangStrs asks for the texts. A form without a schedule
    // frame skips both.
    form.frmTimetable->SetLanguageReader(ReadScheduleLanguageText);
    form.frmTimetable->GetLangStrs(form.LangFile);
  }
}

void WriteLanguageFile(const std::string& lang_dir, const TShippedLanguage& language) {
  // The folder of the language files may not exist yet on a fresh machine.
  std::error_code ignored;
  // A failure here is not reported at this point; writing goes on regardless.
  std::filesystem::create_directories(lang_dir, ignored);
  ProfileFile file(lang_dir + language.FileName());
  file.WriteInteger(kTitleSection, kLangIdKey, language.lang_id);
  file.WriteString(kTitleSection, kLangNameKey, std::string("\"") + language.name + "\"");
  for (int i = 0; i < LangKeyRowCount(); ++i) {
    const LangKeyRow& row = LangKeyRows()[i];
    const char* text = language.text(row);
    // A key the language has no text for is left out of the file instead of being written empty,
    // so reading it later falls back to the built-in text.
    if (text == nullptr) continue;
    file.WriteString(row.section, row.key, std::string("\"") + text + "\"");
  }
  file.Save();
}

void WriteDefaultLanguageFile(const std::string& lang_dir) {
  // Relies on the first shipped language being Russian: SelectFormLanguage looks for id 25 after
  // this call and would not find it otherwise.
  WriteLanguageFile(lang_dir, ShippedLanguages().front());
}

void cbLanguageChange(TfmConfig& form, int index) {
  const TLangList& list = FormLangList(form);
  // A combo with nothing selected reports -1; the form then keeps its present language.
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  form.LangFile = form.LangDir + list[index].FileName;
  CurrentLanguageId = list[index].LangId;
  // Must come before saving, because it sets CurrentLanguageId again from the file. For a file
  // without an id the list gives 0, ApplyLanguage makes it 25, and 25 is what gets saved.
  ApplyLanguage(form);
  // A read-only form has said that nothing can be stored; a second box would only repeat it.
  if (form.ReadOnly()) return;
  try {
    amDCOMConfig.SaveLanguageId(CurrentLanguageId);
  } catch (const std::exception& e) {
    // Only the saving has failed: the new language stays on the form, and the user is told.
    form.ShowSaveFailure(e);
  }
}

// Gives one text without needing a form. It tries the file of lang_id, then the Russian file, then
// the built-in text; a key that is not in WORDS has "" as its built-in text.
std::string LanguageText(int lang_id, const std::string& key) {
  std::string builtin;
  for (int i = 0; i < LangKeyRowCount(); ++i) {
    const LangKeyRow& row = LangKeyRows()[i];
    if (std::string(row.section) == kWordsSection && key == row.key) builtin = row.BuiltinText();
  }
  const std::string dir = LanguageFolder();
  std::string file = FindLanguageFile(dir + kLangFileMask, lang_id);
  if (file.empty()) file = FindLanguageFile(dir + kLangFileMask, kRussianLangId);
  if (file.empty()) return builtin;
  // The Russian file stands in for a missing file, not for a missing key: a key absent from the
  // English file gives the built-in text directly.
  return ReadLanguageString(dir, file, kWordsSection, key, builtin);
}

// Has the shape the schedule frame's language reader needs. Unlike ReadLanguageString it takes the
// whole path in file_name, since LangFile already includes the folder.
std::string ReadScheduleLanguageText(const std::string& file_name, const std::string& section,
                                     const std::string& key, const std::string& default_text) {
  return ProfileFile(file_name).ReadString(section, key, default_text);
}

}  // namespace halvex::applet
