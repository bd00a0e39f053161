// RequestData: loads one received intake document into the database through the package's
// intake procedures, within one connection of the calling object's session.
//
// Threads: calls are serialised process-wide (the intake keeps one document and one decimal
// separator rule per process), so any thread may call; a call waits for the one running.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intake_com_server/intake_database.h"

namespace halvex::intake {

enum RequestDataResult : int32_t {
  rdrOk = 0,
  rdrConnectError = 1,
  rdrDisconnectError = 2,
  rdrLoadError = 3,
  rdrEmpty = 4,
  rdrParseError = 5
};

// What one RequestData call uses of its object (THalvexExportIn implements it).
class IntakeObject {
 public:
  virtual ~IntakeObject() = default;
  virtual void Connect() = 0;     // throws on failure (message = the error text)
  virtual void Disconnect() = 0;  // throws on failure
  virtual void WriteLog(const std::string& text, bool enabled) = 0;
  // Over the object's session and schema (FSession, FShema).
  virtual IntakeDatabase& database() = 0;
  virtual int mervo_in_files() const = 0;                  // FMervoInFiles
  virtual const std::string& xml_copy_prefix() const = 0;  // FXmlCopyPrefix
  virtual bool extended_logs() const = 0;                  // FExtendedLogs
};

// xml_file: the bytes of the VARIANT's array, or nullopt when the VARIANT holds no array; they
// are read in place, not copied. Serialises calls process-wide (one document, one conversion
// setting per process).
RequestDataResult RequestData(IntakeObject& object,
                              std::optional<std::span<const uint8_t>> xml_file);

}  // namespace halvex::intake
