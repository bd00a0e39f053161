// The data module of the HTTP intake service: its settings, its journal, the database session
// with the two storing procedures, and the lock that lets one remote call at a time use them.
//
// The service makes one model at each start and frees it at the stop; the settings are read
// when it is made, so a change takes effect at the next start. The session is only set up
// here; each remote call connects it for its own length (remote_request_functions.h).
//
// Threads: WriteLog from any thread. Everything that touches the session (session(), the two
// procedures, InsertLostCardRequest, InsertChangeHolderRequest) REQUIRES DatabaseLock held.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/journal.h"
#include "platform/database/component.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"

namespace halvex {

// The design names of the storing procedures; ApplySchema puts the schema in front.
inline constexpr char kLostCardRequestProc[] = "HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST";
inline constexpr char kChangeHolderRequestProc[] = "HALVEX_EXPORT_OUT_PACK.P_SET_CH_HOLDER_REQUEST";

class TdmHalvexMervoServerModel {
 private:
  // Made before the session and the procedures, which list themselves in it.
  platform::db::ComponentOwner components_;
  platform::db::Session session_;
  platform::db::StoredProc lost_card_proc_;
  platform::db::StoredProc change_holder_proc_;

 public:
  // ReadSettings, CreateJournal, the line "Halvex Mervo Server initialization...",
  // SetupSession, ApplySchema. Throws on the first step that fails (JournalError when the
  // journal cannot be opened, platform::RegistryError for a value of the wrong type).
  // REQUIRES: journal outlives the model; it is closed when the model is freed.
  explicit TdmHalvexMervoServerModel(Journal& journal);
  ~TdmHalvexMervoServerModel();
  TdmHalvexMervoServerModel(const TdmHalvexMervoServerModel&) = delete;
  TdmHalvexMervoServerModel& operator=(const TdmHalvexMervoServerModel&) = delete;

  // Appends a journal line when `always` is true or extended logs are on. Never throws.
  void WriteLog(std::string_view text, bool always) { journal_.WriteLog(text, always); }

  // Store one row in its own transaction (the call alone, committed by the server with it).
  // True when the row was committed (for lost cards also when the package answered P_RESULT
  // -1). A failure of the procedure or of the commit is written (verbose), undone, and gives
  // false. Throws platform::db::DbError when the session is not connected, before the call or
  // after its failure (the connection was lost).
  // REQUIRES: DatabaseLock held, session() connected.
  bool InsertLostCardRequest(int32_t request_id, int32_t client_id, int32_t client_type,
                             const std::string& card_number, const std::string& comment,
                             const std::string& date_create);
  bool InsertChangeHolderRequest(int32_t request_id, int32_t client_id, int32_t client_type,
                                 const std::string& card_number, const std::string& new_name,
                                 const std::string& date_create);

  std::mutex& DatabaseLock() { return database_lock_; }

  // The session the remote calls connect for their length, and the two storing procedures on it.
  platform::db::Session& session() { return session_; }
  const platform::db::StoredProc& lost_card_proc() const { return lost_card_proc_; }
  const platform::db::StoredProc& change_holder_proc() const { return change_holder_proc_; }

  // Settings as read at creation.
  const std::string& ServerName() const { return server_name_; }
  int32_t DatabaseHome() const { return database_home_; }  // the OraHome setting
  const std::string& Schema() const { return schema_; }    // the Shema setting
  bool ExtendedLogs() const { return extended_logs_; }
  const std::string& FolderIn() const { return folder_in_; }
  int32_t HttpPort() const { return http_port_; }
  // The shared secret of the remote calls, in the 8-bit form both peers key their cipher with.
  // Never written anywhere.
  const std::string& SecureKeyBytes() const { return secure_key_; }
  std::string JournalPath() const { return journal_.JournalPath(); }

 private:
  void ReadSettings();
  void CreateJournal();
  void RequireSession();
  void SetupSession();
  void ApplySchema();

  Journal& journal_;
  std::string server_name_;
  int32_t database_home_ = 0;
  std::string schema_;
  bool extended_logs_ = false;
  int32_t keep_files_days_ = kDefaultKeepFilesDays;  // the journals kept
  std::string folder_in_;
  int32_t http_port_ = 0;
  std::string db_user_name_;
  std::string db_password_;
  std::string secure_key_;
  std::mutex database_lock_;
};

}  // namespace halvex
