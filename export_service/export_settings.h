// The settings of the export service: one value, read from the registry when the service starts
// (ReadSettings) and read-only while a run uses it. Defaults are those of the settings contract
// (common/settings.h); the registry names are given beside each field.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/settings.h"
#include "common/smtp_settings.h"
#include "platform/base/date_time.h"

namespace halvex {

struct ExportSettings {
  // FolderSharing: the exchange folder, ending in "/"; empty when the value is (no run is made).
  std::string sharing_folder;
  // FolderExport: the working folder, ending in "/" (the program's data folder when unset).
  std::string work_folder;
  // FolderOut: the journal folder; empty for the default.
  std::string journal_folder;
  // MaxXMLCutSize as accepted (AcceptedPartSize): the size limit of a part, in characters.
  int32_t max_part_size = kDefaultMaxXMLCutSize;
  int32_t debug_copies = 0;    // MervoOutFiles: not 0 saves a debug copy of every part
  std::string server_name;     // ServerName
  std::string schema;          // Shema
  int32_t client_home = 0;     // OraHome: the database client home, low byte
  std::string db_user;         // DBUserName
  std::string db_password;     // DBPassword (plain text here)
  int32_t interval = 0;        // Interval: the schedule's repeat time
  int32_t source_data = 0;     // SourceData: which passes the sections read
  int32_t client_type = 0;     // ClientType
  DateTime trn_date;           // TrnDate: the first day of the transactions sent
  std::string prices;          // Prices
  bool extended_logs = false;  // MervoExtendedLogs is 1: the verbose journal lines
  int32_t retry_interval = 0;  // TimeOutInterval: seconds between retry runs
  int32_t retry_limit = 0;     // TimeOutCount: retry runs after a normal run at most
  int32_t exchange_type = 0;   // TypeChange: 0 delivers into the exchange folder, else mail
  SmtpSettings smtp;           // the SMTP subkey
  std::string mail_marker;     // the built-in export marker: letter subject, archive key
  // KeepFilesDays: journals, debug copies and delivered packages ("Back") older than this many
  // days are removed; 0 keeps them.
  int32_t keep_files_days = kDefaultKeepFilesDays;

  bool DeliversByMail() const { return exchange_type != 0; }
};

// The part size limit taken for a MaxXMLCutSize value: kMinMaxXMLCutSize or more is taken,
// anything smaller gives kDefaultMaxXMLCutSize.
int32_t AcceptedPartSize(int32_t value);

// What the service does while the settings are read, at the moment a value is read (so that an
// error of a later value leaves it done): a MaxXMLCutSize value that was not taken, and the
// retry interval and the retry count once read.
struct SettingsReadSteps {
  std::function<void(int32_t value)> refused_part_size;
  std::function<void()> retry_interval_read;
  std::function<void()> retry_limit_read;
};

// Reads every setting of the main key and its SMTP subkey into `settings`, in the order of the
// settings contract, without creating a key; a value that is missing gives its default (an
// SMTP subkey that is missing leaves those settings as they were). On an error the values read
// so far stay in `settings`. A default folder that is missing is made (a failure is left to the
// run that needs it). Throws what the registry throws.
void ReadExportSettings(ExportSettings& settings, const SettingsReadSteps& steps);

// Raised by CheckMailSettings; names the value of the SMTP subkey at fault and what it holds.
class EMailError : public std::runtime_error {
 public:
  EMailError(const std::string& message, const char* setting, std::string value)
      : std::runtime_error(message), setting_(setting), value_(std::move(value)) {}
  const char* setting() const { return setting_; }
  const std::string& value() const { return value_; }

 private:
  const char* setting_;
  std::string value_;
};

// Throws EMailError with the text of the first mail setting that a letter lacks.
void CheckMailSettings(const SmtpSettings& smtp);

}  // namespace halvex
