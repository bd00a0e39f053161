// TamDCOMConfig: the applet module of the settings applet. It answers the control panel's
// inquiry (name and description from the language file) and runs the double-click: it reads
// every setting of the settings key and the installation folder, opens the settings form
// filled with them and, when the form is closed with OK, stores the schedule and writes every
// setting back (SaveSettings).
//
// The registry is opened per operation with full access on the default store
// ($HALVEX_REGISTRY). Account values (mail logins and passwords) are held here as plain text
// and stored scrambled (common/registry_binary_string.h). A settings key that may be read but
// not written (a store the user may not write, a protected key) opens the form read-only.
//
// Failures are exceptions (platform::RegistryError, EConvertError, ENoRegistryRights, ...):
// those of the read phase the control-panel entry shows in its error box (a value stored with
// another type than its setting's as EWrongValueType, value_type_check.h); those of a save the
// form shows over itself and stays open.
//
// Threads: the control panel's (GUI) thread only; not copyable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/smtp_settings.h"
#include "platform/base/date_time.h"
#include "settings_applet/form/registry_rights_error.h"
#include "settings_applet/form/str_to_int.h"

namespace halvex::platform {
class Registry;
}

namespace halvex::applet {

class TfmConfig;

// The silent error: the control-panel entry drops it without a box.
class EAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every value SaveSettings writes, already converted. Account values are plain text here; they
// are scrambled as they are written.
struct TSettingsValues {
  int32_t Interval = 0;
  int32_t SourceData = 0;
  int32_t ClientType = 0;
  int32_t TypeChange = 0;
  int32_t SMTPUseAuthentication = 0;
  int32_t SMTPPort = 0;
  int32_t POP3Port = 0;
  int32_t CurrentLanguageId = 0;
  DateTime TrnDate;
  std::string FolderIn;
  std::string FolderOut;
  std::string FolderExport;
  std::string CFolderMervoImport;
  std::string FolderMervoInSrvc;
  std::string FolderSharing;
  std::string SMTPServer;
  std::string SMTPLogin;
  std::string SMTPPass;
  std::string SMTPSender;
  std::string POP3Server;
  std::string POP3Login;
  std::string POP3Pass;
  std::string SMTPGet;
  std::string POP3Get;
  int32_t CIntervalMervoInSrvc = 0;
  int32_t OraHome = 0;
  int32_t MervoExtendedLogs = 0;
  int32_t TimeOutInterval = 0;
  int32_t TimeOutCount = 0;
  std::string Prices;
  int32_t HTTPMervoServerPort = 0;
  std::string Shema;
  std::string ServerName;
};

// CurrentLanguageId of the settings key as it is stored, for a message shown before the form
// exists; the default when it is missing or cannot be read.
int StoredLanguageId();

class TamDCOMConfig {
 public:
  static constexpr char kCaption[] = "Halvex Mervo Utils settings";
  static constexpr char kHelpText[] = "Halvex Mervo Utils configuration utility";

  TamDCOMConfig() = default;
  TamDCOMConfig(const TamDCOMConfig&) = delete;
  TamDCOMConfig& operator=(const TamDCOMConfig&) = delete;

  // The control panel's new-inquire: the applet's name and description from the language
  // file of the stored language. Creates the settings key when missing and it can be written
  // (else reads it as it is); throws ENoRegistryRights when the store cannot be read.
  void AppletModuleNewInquire(intptr_t data, std::string& applet_info, std::string& applet_name);
  // The double-click: read, show the form modally (read-only when the settings key cannot be
  // written); OK stores while the form is open, and the form closes once the save succeeded.
  // Throws when the settings cannot be read or the form cannot be made.
  void AppletModuleActivate(intptr_t data);

  // Code <-> radio item of SourceData and ClientType: code 0 is item 2, code n item n - 1.
  static int MapRadioIndex(bool to_index, int value);

  // Writes every value: main key, then the SMTP and POP3 subkeys, all of them or none (one
  // transaction). Throws, writing nothing: ENoRegistryRights when the settings key cannot be
  // opened for writing, ESettingsNotWritable when a mail subkey cannot (naming those that
  // cannot), EConvertError when an account value is longer than 250 bytes in windows-1251 or
  // holds a character windows-1251 lacks.
  void SaveSettings(const TSettingsValues& values);
  // Throws ESettingsNotWritable, as SaveSettings would, when the settings key can be written
  // and a mail subkey cannot (ENoRegistryRights for a store that cannot be written at all);
  // writes nothing.
  void CheckMailKeysWritable();
  // Writes CurrentLanguageId alone, at once.
  void SaveLanguageId(int lang_id);

  // The read phase of the double-click: the installation folder and every setting into the
  // fields (and CurrentLanguageId); read_only_ when the settings key cannot be opened for
  // writing, which is then only read (a missing value or key gives its default). An account
  // value found as text is rewritten scrambled when its key can be written. A missing
  // FolderSharing is the export service's default, made when the key can be written. Throws
  // ENoRegistryRights when the store cannot be read at all.
  void ReadSettings();
  void ReadSettings(platform::Registry& registry);
  // Puts the fields into the form's controls (the prices included).
  void FillForm(TfmConfig& form);
  // The prices of the form's combos into prices_ (a combo without a selection keeps its digit).
  void PricesFromForm(TfmConfig& form);
  // Every value shown in the form, converted, for SaveSettings (the schedule's count from the
  // frame's Interval). Throws EConvertError for a number edit that holds no 32-bit integer.
  TSettingsValues CollectSettings(TfmConfig& form);
  // What OK confirms (the form has checked the number ranges and account values): the prices
  // taken, the mail subkeys checked, the schedule stored, every setting saved. False when
  // the schedule could not be stored (the schedule frame has said why); throws what the save
  // throws, with nothing stored when a key of the save cannot be written.
  bool SaveConfirmed(TfmConfig& form);

  // The settings key could not be opened for writing by the last read phase.
  bool read_only_ = false;

  // One copy of each setting the dialog edits (account values in plain text).
  int32_t client_home_ = 0;
  int32_t mail_intake_interval_ = 0;
  int32_t pop3_port_ = 0;
  int32_t retry_interval_ = 0;
  int32_t retry_count_ = 0;
  int32_t source_data_ = 0;
  int32_t client_type_ = 0;
  int32_t type_change_ = 0;
  std::string server_name_;
  std::string schema_;
  std::string folder_in_;
  std::string folder_out_;
  std::string mail_intake_folder_;
  SmtpSettings smtp_;
  std::string pop3_get_;
  std::string pop3_server_;
  std::string pop3_login_;
  std::string pop3_password_;
  std::string mail_import_folder_;
  std::string export_folder_;
  std::string sharing_folder_;
  int32_t interval_ = 0;
  DateTime transaction_date_;
  bool extended_logs_ = false;
  int32_t http_port_ = 0;
  std::string prices_;
  std::string install_path_;
};

}  // namespace halvex::applet
