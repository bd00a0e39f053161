// RequestData: loads one received intake document into the database through the package's
// intake procedures, within one connection of the calling object's session.
//
// A document is stored exactly once, all or none: its records are stored in one transaction,
// which a failure (or a lost session, or a kill) leaves uncommitted, and a document that was
// stored before (the same bytes, by the record of stored_documents.h) is answered as loaded
// without storing anything again. A session lost during the document is answered as no
// database connection (rdrConnectError), so that the client hands the document over again.
//
// Threads: calls are serialised process-wide (the intake keeps one document and one decimal
// separator rule per process), so any thread may call; a call waits for the one running.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/halvex_export_in_interface.h"
#include "common/settings.h"
#include "intake_com_server/intake_database.h"

namespace halvex::intake {

// What one RequestData call uses of its object (THalvexExportIn implements it).
class IntakeObject {
 public:
  virtual ~IntakeObject() = default;
  virtual void Connect() = 0;     // throws on failure (message = the error text)
  virtual void Disconnect() = 0;  // throws on failure
  virtual void WriteLog(const std::string& text, bool enabled) = 0;
  // Over the object's session and schema.
  virtual IntakeDatabase& database() = 0;
  virtual int mervo_in_files() const = 0;  // the setting MervoInFiles
  // The journal's prefix of the kept copies of received documents.
  virtual const std::string& xml_copy_prefix() const = 0;
  virtual bool extended_logs() const = 0;  // MervoExtendedLogs is on
  // The folder of the record of the documents stored (stored_documents.h); ends in "/".
  virtual std::string stored_documents_folder() const = 0;
  // The setting IntakeRecordDays: the days that record keeps a document.
  virtual int32_t intake_record_days() const { return kDefaultIntakeRecordDays; }
};

// xml_file: the bytes of the VARIANT's array, or nullopt when the VARIANT holds no array; they
// are read in place, not copied. Serialises calls process-wide (one document, one conversion
// setting per process).
RequestDataResult RequestData(IntakeObject& object,
                              std::optional<std::span<const uint8_t>> xml_file);

}  // namespace halvex::intake
