#include "intake_com_server/request_data.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/content_digest.h"
#include "common/module_path.h"
#include "intake_com_server/intake_document.h"
#include "intake_com_server/intake_document_values.h"
#include "intake_com_server/intake_document_xml.h"
#include "intake_com_server/stored_documents.h"
#include "platform/base/date_time.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"
#include "platform/database/db_error.h"

namespace halvex::intake {

namespace {

const std::string kSeparator(32, '-');

// One intake at a time per process: the intake documents of two calls must not interleave
// their records and the transaction of one session.
std::mutex& RequestDataMutex() {
  static std::mutex mutex;
  return mutex;
}

// prefix + "yyyy_mm_dd_hh.mm.ss.zzz.xml", the local time of the call.
std::string KeptCopyName(const std::string& prefix) {
  DateTimeFields f = DateTime::Now().Fields();
  return prefix + Pad(f.year, 4) + "_" + Pad(f.month, 2) + "_" + Pad(f.day, 2) + "_" +
         Pad(f.hour, 2) + "." + Pad(f.minute, 2) + "." + Pad(f.second, 2) + "." +
         Pad(f.millisecond, 3) + ".xml";
}

// The received bytes as they came, so the copy shows exactly what the web side sent.
void SaveKeptCopy(const std::string& path, std::span<const uint8_t> bytes) {
  // The copy holds received data: only its owner reads it.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  int error = platform::WriteAll(fd.get(), bytes);
  if (error == 0) error = fd.Close();
  if (error != 0) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(error));
  }
}

bool SessionLost(const std::exception& error) {
  const auto* db_error = dynamic_cast<const platform::db::DbError*>(&error);
  return db_error != nullptr && db_error->kind() == platform::db::DbErrorKind::kSessionLost;
}

// The failure that led here is the one to report; a roll-back that fails as well has lost its
// connection, and the transaction with it.
void RollBackQuietly(IntakeDatabase& database) {
  try {
    if (database.InTransaction()) database.Rollback();
  } catch (const std::exception&) {
  }
}

// The outcome of a transaction whose client died. The server ends such a transaction as soon
// as it notices that the client has gone, so one still in progress is given a few seconds.
TransactionOutcome OutcomeOf(IntakeDatabase& database, int64_t transaction_id) {
  constexpr int kLooks = 50;
  constexpr std::chrono::milliseconds kBetweenLooks{100};
  TransactionOutcome outcome = database.OutcomeOf(transaction_id);
  for (int look = 1; look < kLooks && outcome == TransactionOutcome::kInProgress; ++look) {
    database.Pause(kBetweenLooks);
    outcome = database.OutcomeOf(transaction_id);
  }
  return outcome;
}

// Stores the document's records in one transaction, unless the record of stored documents
// shows it stored before. Throws what the intake, the database and the record throw.
RequestDataResult StoreOnce(IntakeObject& object, const IntakeDocumentXml& document,
                            const std::string& digest) {
  IntakeDatabase& database = object.database();
  StoredDocuments stored(object.stored_documents_folder(),
                         RecordRetention::FromDays(object.intake_record_days()),
                         [&](const std::string& line) { object.WriteLog(line, true); });
  if (std::optional<StoredDocuments::Entry> earlier = stored.Find(digest)) {
    const int64_t id = earlier->transaction_id;
    // A pending entry: the server died, or lost its session, between sending the commit and
    // recording its answer. The database knows what became of it.
    const TransactionOutcome outcome =
        earlier->stored ? TransactionOutcome::kCommitted : OutcomeOf(database, id);
    switch (outcome) {
      case TransactionOutcome::kCommitted:
        if (!earlier->stored) stored.RecordStored(digest, id);
        object.WriteLog("The document was stored before (SHA-256 " + digest +
                            "): nothing of it is stored again.",
                        true);
        return rdrOk;
      case TransactionOutcome::kInProgress:
        object.WriteLog("The transaction " + std::to_string(id) +
                            " that stores the same document is still open: the document is "
                            "answered as no database connection.",
                        true);
        return rdrConnectError;
      case TransactionOutcome::kUnknown:
        object.WriteLog("The outcome of the transaction " + std::to_string(id) +
                            " that stored the same document is no longer known: the document is "
                            "stored.",
                        true);
        [[fallthrough]];
      case TransactionOutcome::kAborted:
        stored.Forget(digest);
        break;
    }
  }
  RollBackQuietly(database);  // nothing of an earlier call may be committed with this one
  database.StartTransaction();
  IntakeDocument(document, object);
  const int64_t id = database.TransactionId();
  // Flushed before the commit is sent: whatever dies after it, the outcome can be asked for.
  stored.RecordPending(digest, id);
  try {
    database.Commit();
  } catch (const std::exception& e) {
    // Refused, the transaction is rolled back; lost, its outcome is asked for next time.
    if (!SessionLost(e)) stored.Forget(digest);
    throw;
  }
  stored.RecordStored(digest, id);
  return rdrOk;
}

RequestDataResult RunRequestData(IntakeObject& object,
                                 std::optional<std::span<const uint8_t>> xml_file) {
  const bool verbose = object.extended_logs();
  object.WriteLog(kSeparator, verbose);
  object.WriteLog("HALVEX MERVO IN", verbose);
  object.WriteLog(GetModulePath(), verbose);

  // Error texts may quote the document (the parser's and the database's messages, which can
  // span lines): each is written as one line, so that no document can forge journal lines.
  try {
    object.Connect();
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on connect: ") + OneLine(e.what()), true);
    return rdrConnectError;
  }

  if (!xml_file || xml_file->empty()) {
    object.WriteLog("XML-datas is empty.", true);
    return rdrEmpty;
  }

  std::unique_ptr<IntakeDocumentXml> document;
  try {
    document = IntakeDocumentXml::Load(*xml_file);
    if (object.mervo_in_files() == 1) {
      SaveKeptCopy(KeptCopyName(object.xml_copy_prefix()), *xml_file);
    }
    object.WriteLog("StreamData loaded", verbose);
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on loading XML-datas: ") + OneLine(e.what()), true);
    return rdrLoadError;
  }

  const std::string digest = ContentDigest(
      std::string_view(reinterpret_cast<const char*>(xml_file->data()), xml_file->size()));
  try {
    const RequestDataResult result = StoreOnce(object, *document, digest);
    if (result != rdrOk) return result;
  } catch (const StoredDocumentsError& e) {
    RollBackQuietly(object.database());
    object.WriteLog("ERROR on the record of stored documents: " + OneLine(e.what()), true);
    object.WriteLog(
        "Nothing of the document was stored: it is answered as no database "
        "connection, to be handed over again.",
        true);
    return rdrConnectError;
  } catch (const std::exception& e) {
    RollBackQuietly(object.database());
    object.WriteLog(std::string("ERROR on parse XML-datas: ") + OneLine(e.what()), true);
    if (SessionLost(e)) {
      // Not a fault of the document: like a server that cannot be reached before it.
      object.WriteLog(
          "The database connection was lost during the document: it is answered as "
          "no database connection, to be handed over again.",
          true);
      return rdrConnectError;
    }
    object.WriteLog("Nothing of the document was stored.", true);
    return rdrParseError;
  }

  try {
    object.Disconnect();
  } catch (const std::exception& e) {
    object.WriteLog(std::string("ERROR on disconnect: ") + OneLine(e.what()), true);
    return rdrDisconnectError;
  }

  object.WriteLog(kSeparator, verbose);
  return rdrOk;
}

}  // namespace

RequestDataResult RequestData(IntakeObject& object,
                              std::optional<std::span<const uint8_t>> xml_file) {
  std::lock_guard lock(RequestDataMutex());
  // An error that no step turns into its code must not reach the client as success: the
  // document has not been stored, so it is an intake error.
  std::string error;
  try {
    return RunRequestData(object, xml_file);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  try {
    object.WriteLog("ERROR on RequestData (" + OneLine(error) + ")", true);
  } catch (...) {
    // The code is what the client needs; a journal that fails here cannot be helped.
  }
  return rdrParseError;
}

}  // namespace halvex::intake
