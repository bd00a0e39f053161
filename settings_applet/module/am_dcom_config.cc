#include "settings_applet/module/am_dcom_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <memory>
#include <vector>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "common/sharing_folder.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"
#include "settings_applet/controls/date_time_selector.h"
#include "settings_applet/controls/plus_check_box.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/account_value_check.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/radio_group.h"
#include "settings_applet/language/lang_utils.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/module/cpl_main.h"
#include "settings_applet/module/value_type_check.h"
#include "settings_applet/schedule/time_table.h"

namespace halvex::applet {

using platform::RegAccess;
using platform::Registry;

int CurrentLanguageId = kDefaultCurrentLanguageId;
std::string FormCaption;
TamDCOMConfig amDCOMConfig;

namespace {

// The registry with full access. A store the process may not read holds no key it could open:
// no rights. (One it may read but not write opens read-only.)
std::unique_ptr<Registry> OpenRegistry() {
  try {
    return std::make_unique<Registry>(RegAccess::kFull);
  } catch (const platform::RegistryAccessDenied&) {
    throw ENoRegistryRights();
  }
}

// Opens the settings key for writing, creating it; nothing can be stored without it.
void OpenSettingsKey(Registry& reg) {
  if (!reg.OpenKey(SettingsKey, true)) throw ENoRegistryRights();
}

// Opens a key to read it: for writing (creating it) when that is allowed and `writable`, else
// read-only. False when it can be neither (a key missing from a store that cannot be written).
bool OpenKeyToRead(Registry& reg, const char* path, bool writable) {
  return (writable && reg.OpenKey(path, true)) || reg.OpenKeyReadOnly(path);
}

// All combo boxes of the form with a tag above 0 (the price combos).
std::vector<QComboBox*> TaggedCombos(TfmConfig& form) {
  std::vector<QComboBox*> combos;
  for (QComboBox* combo : form.findChildren<QComboBox*>()) {
    if (combo->property("Tag").toInt() > 0) combos.push_back(combo);
  }
  return combos;
}

// Shows `text` in a combo box, editable or not: a name that is not in the list is added, so
// that the stored server name is shown and kept when the list of aliases lacks it.
void SetComboText(QComboBox& combo, const QString& text) {
  if (combo.isEditable()) {
    combo.setEditText(text);
    return;
  }
  int index = combo.findText(text);
  if (index < 0) {
    combo.addItem(text);
    index = combo.count() - 1;
  }
  combo.setCurrentIndex(index);
}

// Puts a stored text into an edit whole: an edit's length limit holds back typing, not a value
// already stored, which would otherwise be cut and written back shorter.
void ShowText(QLineEdit& edit, const QString& text) {
  if (text.size() > edit.maxLength()) edit.setMaxLength(static_cast<int>(text.size()));
  edit.setText(text);
}

// An account value is kept as windows-1251 bytes: a character the code page cannot hold would
// be stored as "?", and the login or password would silently no longer be the one typed. (The
// form names the field first; this keeps a save from storing such a value whoever calls it.)
void CheckAccountValue(const std::string& plain_text) {
  switch (CheckAccountText(plain_text).fault) {
    case TAccountValueCheck::kCharacter:
      throw EConvertError("An account value holds a character that windows-1251 cannot hold");
    case TAccountValueCheck::kTooLong:
      throw EConvertError("An account value is longer than 250 characters");
    case TAccountValueCheck::kNone:
      break;
  }
}

// Opens, within the registry's transaction, the mail subkeys a save writes, creating the
// missing ones; ESettingsNotWritable names those that cannot be opened for writing. The
// transaction's end undoes the keys made.
void OpenMailKeys(Registry& reg) {
  std::vector<std::string> refused;
  for (const char* key : {MervoSmtpKey, MervoPop3Key}) {
    if (!reg.OpenKey(key, true)) refused.push_back(key);
  }
  reg.CloseKey();
  if (!refused.empty()) throw ESettingsNotWritable(std::move(refused));
}

// The registry in a transaction, for a save: a store the process may not write gives the
// no-rights error, as a key that cannot be opened for writing does.
std::unique_ptr<Registry> OpenRegistryForSave() {
  std::unique_ptr<Registry> registry = OpenRegistry();
  if (!registry->StoreWritable()) throw ENoRegistryRights();
  registry->BeginTransaction();
  return registry;
}

}  // namespace

int TamDCOMConfig::MapRadioIndex(bool to_index, int value) {
  if (to_index) return value == 0 ? 2 : value - 1;
  return value == 2 ? 0 : value + 1;
}

void TamDCOMConfig::AppletModuleNewInquire(intptr_t /*data*/, std::string& applet_info,
                                           std::string& applet_name) {
  int lang_id;
  {
    const std::unique_ptr<Registry> registry = OpenRegistry();
    Registry& reg = *registry;
    // A settings key that cannot be written is only read, as the double-click does.
    SettingsReader read(reg, OpenKeyToRead(reg, SettingsKey, true));
    lang_id = ReadNamingWrongTypes(
        reg, [&] { return read.Integer(kCurrentLanguageId, kDefaultCurrentLanguageId); });
    reg.CloseKey();
  }
  // The inquiry has no fallback to another language: without a file of this id the
  // applet's own texts stand.
  std::string dir = LanguageFolder();
  std::string file = FindLanguageFile(dir + kLangFileMask, lang_id);
  if (file.empty()) {
    applet_name = kCaption;
    applet_info = kHelpText;
    return;
  }
  applet_name = ReadLanguageString(dir, file, kWordsSection, "rstrMainCaption", kCaption);
  applet_info = ReadLanguageString(dir, file, kWordsSection, "rstrFormHelp", kHelpText);
}

void TamDCOMConfig::ReadSettings() {
  const std::unique_ptr<Registry> registry = OpenRegistry();
  ReadNamingWrongTypes(*registry, [&] { ReadSettings(*registry); });
}

void TamDCOMConfig::ReadSettings(Registry& reg) {
  if (reg.OpenKeyReadOnly(MervoProductKey)) {
    install_path_ = SettingsReader(reg, true).Text(kInstallPath, "");
    reg.CloseKey();
  }

  // A settings key that cannot be opened for writing is only read: the form then shows the
  // settings and cannot save them.
  read_only_ = !reg.OpenKey(SettingsKey, true);
  SettingsReader read(reg, !read_only_ || reg.OpenKeyReadOnly(SettingsKey));
  server_name_ = read.Text(kServerName, kDefaultServerName);
  schema_ = read.Text(kShema, kDefaultShema);
  interval_ = read.Integer(kInterval, kDefaultInterval);
  source_data_ = read.Integer(kSourceData, kDefaultSourceData);
  client_type_ = read.Integer(kClientType, kDefaultClientType);
  type_change_ = read.Integer(kTypeChange, kDefaultTypeChange);
  transaction_date_ = DateTime(read.Float(kTrnDate, kDefaultTrnDate));
  folder_in_ = read.Text(kFolderIn, "");
  folder_out_ = read.Text(kFolderOut, "");
  export_folder_ = read.Text(kFolderExport, "");
  mail_intake_folder_ = read.Text(kFolderMervoInSrvc, "");
  mail_import_folder_ = read.Text(kCFolderMervoImport, "");
  mail_intake_interval_ = read.Integer(kCIntervalMervoInSrvc, kDefaultCIntervalMervoInSrvc);
  client_home_ = read.Integer(kOraHome, kDefaultOraHome);
  prices_ = read.Text(kPrices, kDefaultPrices);
  if (read.Exists(kFolderSharing)) {
    sharing_folder_ = reg.ReadString(kFolderSharing);
  } else {
    // The export service's own default, which it makes too; a form that cannot save makes
    // nothing.
    sharing_folder_ = DefaultSharingFolder();
    if (!read_only_) CreateDefaultSharingFolder();
  }
  extended_logs_ = SettingFlagOn(read.Integer(kMervoExtendedLogs, kDefaultMervoExtendedLogs));
  retry_interval_ = read.Integer(kTimeOutInterval, kDefaultTimeOutInterval);
  retry_count_ = read.Integer(kTimeOutCount, kDefaultTimeOutCount);
  CurrentLanguageId = read.Integer(kCurrentLanguageId, kDefaultCurrentLanguageId);
  http_port_ = read.Integer(kHTTPMervoServerPort, kDefaultHTTPMervoServerPort);
  reg.CloseKey();

  // A subkey that can be neither opened nor created shows the defaults.
  SettingsReader smtp(reg, OpenKeyToRead(reg, MervoSmtpKey, !read_only_));
  smtp_ = ReadSmtpSettings(smtp);
  reg.CloseKey();

  SettingsReader pop3(reg, OpenKeyToRead(reg, MervoPop3Key, !read_only_));
  pop3_port_ = pop3.Integer(kPOP3Port, kDefaultPOP3Port);
  pop3_server_ = pop3.Text(kPOP3Server, "");
  pop3_login_ = pop3.Account(kPOP3Login);
  pop3_password_ = pop3.Account(kPOP3Pass);
  pop3_get_ = pop3.Text(kPOP3Get, "");
  reg.CloseKey();
}

void TamDCOMConfig::FillForm(TfmConfig& form) {
  form.InstallPath = install_path_;
  SetComboText(*form.cbServerName, QString::fromStdString(server_name_));
  ShowText(*form.edShema, QString::fromStdString(schema_));
  form.rgSourceData->SetItemIndex(MapRadioIndex(true, source_data_));
  form.rgClientType->SetItemIndex(MapRadioIndex(true, client_type_));
  form.rgTypeChange->SetItemIndex(type_change_);
  form.dtsTrnDate->SetDateTime(transaction_date_);
  ShowText(*form.edFolderIn, QString::fromStdString(folder_in_));
  ShowText(*form.edFolderOut, QString::fromStdString(folder_out_));
  ShowText(*form.edFolderExport, QString::fromStdString(export_folder_));
  ShowText(*form.edFolderImport, QString::fromStdString(mail_import_folder_));
  ShowText(*form.edSharingFolder, QString::fromStdString(sharing_folder_));
  ShowText(*form.edImportLog, QString::fromStdString(mail_intake_folder_));
  ShowText(*form.zorvatedIntervalMervoInSrvc, QString::number(mail_intake_interval_));
  form.Interval = interval_;
  form.chbExtendedLogs->setChecked(extended_logs_);
  ShowText(*form.edSMTPServer, QString::fromStdString(smtp_.server));
  ShowText(*form.edSMTPPort, QString::number(smtp_.port));
  form.chbUseAuthentication->SetChecked(smtp_.use_authentication == 1);
  ShowText(*form.edSMTPLogin, QString::fromStdString(smtp_.login));
  ShowText(*form.edSMTPPass, QString::fromStdString(smtp_.password));
  ShowText(*form.edSMTPSender, QString::fromStdString(smtp_.sender));
  ShowText(*form.edSMTPGet, QString::fromStdString(smtp_.recipient));
  form.chbUseAuthenticationClick();
  ShowText(*form.edPOP3Server, QString::fromStdString(pop3_server_));
  ShowText(*form.edPOP3Port, QString::number(pop3_port_));
  ShowText(*form.edPOP3Login, QString::fromStdString(pop3_login_));
  ShowText(*form.edPOP3Pass, QString::fromStdString(pop3_password_));
  ShowText(*form.edPOP3Get, QString::fromStdString(pop3_get_));
  ShowText(*form.zorvatedTimeOutInterval, QString::number(retry_interval_));
  ShowText(*form.zorvatedTimeOutCount, QString::number(retry_count_));
  form.seHttpPort->setValue(http_port_);
  form.rgTypeChangeClick();
  form.cbClientHome->setCurrentIndex(client_home_);

  std::vector<QComboBox*> combos = TaggedCombos(form);
  for (size_t i = 1; i <= prices_.size(); ++i) {
    char digit = prices_[i - 1];
    if (digit < '0' || digit > '9') {
      throw EConvertError("'" + std::string(1, digit) + "' is not a valid integer value");
    }
    for (QComboBox* combo : combos) {
      if (combo->property("Tag").toInt() == static_cast<int>(i)) {
        combo->setCurrentIndex(digit - '0');
      }
    }
  }
}

void TamDCOMConfig::PricesFromForm(TfmConfig& form) {
  std::vector<QComboBox*> combos = TaggedCombos(form);
  size_t highest = 0;
  for (QComboBox* combo : combos) {
    highest = std::max(highest, static_cast<size_t>(combo->property("Tag").toInt()));
  }
  if (prices_.size() < highest) prices_.resize(highest, '0');
  for (QComboBox* combo : combos) {
    int index = combo->currentIndex();
    // A combo with no selection (a stored digit beyond its items) keeps the stored digit,
    // so that no character other than a digit is ever written.
    if (index < 0) continue;
    prices_[combo->property("Tag").toInt() - 1] = QString::number(index).at(0).toLatin1();
  }
}

TSettingsValues TamDCOMConfig::CollectSettings(TfmConfig& form) {
  TSettingsValues v;
  v.Interval = form.frmTimetable->Interval;
  v.SourceData = MapRadioIndex(false, form.rgSourceData->ItemIndex());
  v.ClientType = MapRadioIndex(false, form.rgClientType->ItemIndex());
  v.TypeChange = form.rgTypeChange->ItemIndex();
  v.SMTPUseAuthentication = form.chbUseAuthentication->Checked() ? 1 : 0;
  v.SMTPPort = StrToInt(form.edSMTPPort->text().toStdString());
  v.POP3Port = StrToInt(form.edPOP3Port->text().toStdString());
  v.CurrentLanguageId = CurrentLanguageId;
  v.TrnDate = form.dtsTrnDate->DateTime();
  v.FolderIn = form.edFolderIn->text().toStdString();
  v.FolderOut = form.edFolderOut->text().toStdString();
  v.FolderExport = form.edFolderExport->text().toStdString();
  v.CFolderMervoImport = form.edFolderImport->text().toStdString();
  v.FolderMervoInSrvc = form.edImportLog->text().toStdString();
  v.FolderSharing = form.edSharingFolder->text().toStdString();
  v.SMTPServer = form.edSMTPServer->text().toStdString();
  v.SMTPLogin = form.edSMTPLogin->text().toStdString();
  v.SMTPPass = form.edSMTPPass->text().toStdString();
  v.SMTPSender = form.edSMTPSender->text().toStdString();
  v.POP3Server = form.edPOP3Server->text().toStdString();
  v.POP3Login = form.edPOP3Login->text().toStdString();
  v.POP3Pass = form.edPOP3Pass->text().toStdString();
  v.SMTPGet = form.edSMTPGet->text().toStdString();
  v.POP3Get = form.edPOP3Get->text().toStdString();
  v.CIntervalMervoInSrvc = StrToInt(form.zorvatedIntervalMervoInSrvc->text().toStdString());
  v.OraHome = form.cbClientHome->currentIndex();
  v.MervoExtendedLogs = form.chbExtendedLogs->isChecked() ? 1 : 0;
  v.TimeOutInterval = StrToInt(form.zorvatedTimeOutInterval->text().toStdString());
  v.TimeOutCount = StrToInt(form.zorvatedTimeOutCount->text().toStdString());
  v.Prices = prices_;
  v.HTTPMervoServerPort = form.seHttpPort->value();
  v.Shema = form.edShema->text().toStdString();
  v.ServerName = form.cbServerName->currentText().toStdString();
  return v;
}

void TamDCOMConfig::SaveSettings(const TSettingsValues& v) {
  // Every conversion happens before the first write: a value that cannot be stored stops
  // the save with nothing of it written.
  for (const std::string* account : {&v.SMTPLogin, &v.SMTPPass, &v.POP3Login, &v.POP3Pass}) {
    CheckAccountValue(*account);
  }
  // Every key of the save is had before anything is written, and the writes land together: a
  // save writes all of the settings or none.
  const std::unique_ptr<Registry> registry = OpenRegistryForSave();
  Registry& reg = *registry;
  OpenSettingsKey(reg);
  OpenMailKeys(reg);
  OpenSettingsKey(reg);
  reg.WriteString(kServerName, v.ServerName);
  reg.WriteString(kShema, v.Shema);
  reg.WriteInteger(kInterval, v.Interval);
  reg.WriteInteger(kSourceData, v.SourceData);
  reg.WriteInteger(kClientType, v.ClientType);
  reg.WriteInteger(kTypeChange, v.TypeChange);
  reg.WriteFloat(kTrnDate, v.TrnDate.days());
  reg.WriteString(kFolderIn, v.FolderIn);
  reg.WriteString(kFolderOut, v.FolderOut);
  reg.WriteString(kFolderExport, v.FolderExport);
  reg.WriteString(kCFolderMervoImport, v.CFolderMervoImport);
  reg.WriteString(kFolderSharing, v.FolderSharing);
  reg.WriteString(kFolderMervoInSrvc, v.FolderMervoInSrvc);
  reg.WriteInteger(kCIntervalMervoInSrvc, v.CIntervalMervoInSrvc);
  reg.WriteInteger(kOraHome, v.OraHome);
  reg.WriteInteger(kMervoExtendedLogs, v.MervoExtendedLogs);
  reg.WriteString(kPrices, v.Prices);
  reg.WriteInteger(kTimeOutInterval, v.TimeOutInterval);
  reg.WriteInteger(kTimeOutCount, v.TimeOutCount);
  reg.WriteInteger(kCurrentLanguageId, v.CurrentLanguageId);
  reg.WriteInteger(kHTTPMervoServerPort, v.HTTPMervoServerPort);
  reg.CloseKey();

  reg.OpenKey(MervoSmtpKey, true);
  reg.WriteInteger(kSMTPUseAuthentication, v.SMTPUseAuthentication);
  reg.WriteInteger(kSMTPPort, v.SMTPPort);
  reg.WriteString(kSMTPServer, v.SMTPServer);
  WriteAccountValue(reg, kSMTPLogin, v.SMTPLogin);
  WriteAccountValue(reg, kSMTPPass, v.SMTPPass);
  reg.WriteString(kSMTPSender, v.SMTPSender);
  reg.WriteString(kSMTPGet, v.SMTPGet);
  reg.CloseKey();

  reg.OpenKey(MervoPop3Key, true);
  reg.WriteInteger(kPOP3Port, v.POP3Port);
  reg.WriteString(kPOP3Server, v.POP3Server);
  WriteAccountValue(reg, kPOP3Login, v.POP3Login);
  WriteAccountValue(reg, kPOP3Pass, v.POP3Pass);
  reg.WriteString(kPOP3Get, v.POP3Get);
  reg.CloseKey();
  reg.CommitTransaction();
}

void TamDCOMConfig::CheckMailKeysWritable() {
  const std::unique_ptr<Registry> registry = OpenRegistryForSave();
  // A settings key that cannot be written holds the schedule key too: storing the schedule
  // says so first.
  if (registry->OpenKey(SettingsKey, true)) OpenMailKeys(*registry);
  registry->RollbackTransaction();
}

int StoredLanguageId() {
  try {
    Registry reg(RegAccess::kRead);
    if (!reg.OpenKeyReadOnly(SettingsKey) ||
        reg.GetDataType(kCurrentLanguageId) != platform::RegType::kDword) {
      return kDefaultCurrentLanguageId;
    }
    return reg.ReadInteger(kCurrentLanguageId);
  } catch (const std::exception&) {
    return kDefaultCurrentLanguageId;
  }
}

void TamDCOMConfig::SaveLanguageId(int lang_id) {
  const std::unique_ptr<Registry> registry = OpenRegistry();
  Registry& reg = *registry;
  OpenSettingsKey(reg);
  reg.WriteInteger(kCurrentLanguageId, lang_id);
  reg.CloseKey();
}

bool TamDCOMConfig::SaveConfirmed(TfmConfig& form) {
  // Nothing is written before every value is known to be storable.
  for (const TZorvatEdit* edit :
       {form.edSMTPLogin, form.edSMTPPass, form.edPOP3Login, form.edPOP3Pass}) {
    CheckAccountValue(edit->text().toStdString());
  }
  PricesFromForm(form);
  // Nor is the schedule stored when the mail settings could not be. (The settings key holds
  // the schedule key: when it cannot be written, storing the schedule says so.)
  CheckMailKeysWritable();
  // The schedule frame says itself why it could not store the schedule.
  if (!form.frmTimetable->StoreToValues()) return false;
  SaveSettings(CollectSettings(form));
  return true;
}

void TamDCOMConfig::AppletModuleActivate(intptr_t /*data*/) {
  ReadSettings();

  std::unique_ptr<TfmConfig> form = std::make_unique<TfmConfig>(nullptr, InstallFormLanguage);
  form->setWindowTitle(QString::fromStdString(FormCaption));
  FillForm(*form);
  form->SetReadOnly(read_only_);
  form->OnSaveSettings = [this, f = form.get()] {
    PricesFromForm(*f);
    SaveSettings(CollectSettings(*f));
  };
  // OK saves while the form is open: a save that fails is shown over it and keeps every edit.
  form->OnAccept = [this, f = form.get()] { return SaveConfirmed(*f); };
  form->exec();
}

}  // namespace halvex::applet
