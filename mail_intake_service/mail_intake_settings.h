// The settings copy of the mail intake service, read once at start.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings.h"

namespace halvex {

struct MailIntakeSettings {
  std::string FolderMervoInSrvc;         // journal folder setting; empty = the program's folder
  std::string ImportFolder;              // ends in "/"
  int32_t CIntervalMervoInSrvc = 86400;  // seconds from the end of a normal pass to the next
  int32_t TimeOutInterval = 90;          // seconds between retry passes
  int32_t TimeOutCount = 3;              // most retry passes after failed connections
  bool ExtendedLogs = false;             // MervoExtendedLogs is 1
  bool WebExtendedLogs = false;          // the program's path after a pass's title line
  // KeepFilesDays: journals and the archives of "Back" and "Refused" older than this many days
  // are removed; 0 keeps them.
  int32_t KeepFilesDays = kDefaultKeepFilesDays;
  std::string POP3Server;
  uint16_t POP3Port = 0;  // 110 when the POP3 subkey exists without the value
  std::string POP3Login;
  std::string POP3Pass;
  std::string MailMarker;  // the built-in intake marker
  // The largest file an archive may unpack to (MaxUnzipFileSizeMB).
  uint64_t MaxUnzipFileSize = uint64_t{kDefaultMaxUnzipFileSizeMB} << 20;
  // The largest letter taken from the mailbox, in bytes (MaxLetterSizeMB); a larger one stays
  // on the server.
  uint64_t MaxLetterSize = DefaultMaxLetterSize(uint64_t{kDefaultMaxUnzipFileSizeMB} << 20);
  // The days the intake record keeps a letter or an archive (IntakeRecordDays).
  int32_t IntakeRecordDays = kDefaultIntakeRecordDays;
};

// Reads the settings from the default registry store without creating any key: a missing
// key or value gives the default. Account values found as text are converted to binary on
// the way (also those of the SMTP subkey, which this program does not use).
// default_import_folder: ends in "/"; the import folder when CFolderMervoImport is empty.
// Throws platform::RegistryError for a value of the wrong type or a store that cannot be read.
MailIntakeSettings ReadMailIntakeSettings(const std::string& default_import_folder);

}  // namespace halvex
