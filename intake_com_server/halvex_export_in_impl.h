// THalvexExportIn: the object of the COM intake server's class HalvexExportIn_. Each client
// creation makes one; it reads the settings anew, opens the day's journal (which then serves
// every object of the process) and owns a database session that RequestData connects.
//
// Threads: the server calls an object from one thread at a time; the journal may be shared by
// objects on several threads (its own lock).
#pragma once

#include <cstdint>
#include <string>

#include "common/journal.h"
#include "common/settings.h"
#include "intake_com_server/request_data.h"
#include "intake_com_server/session_intake_database.h"
#include "platform/base/date_time.h"
#include "platform/com/com_client.h"
#include "platform/database/session.h"

namespace halvex {

inline constexpr char kHalvexExportInVersion[] = "1.0";

class THalvexExportIn : public intake::IntakeObject {
 public:
  // ReadSettings (then CreateJournal and the line "HALVEX MERVO IN initialization..."). Throws
  // JournalError when the journal cannot be opened and platform::RegistryError for a setting of
  // the wrong type: the object is then not made.
  // REQUIRES: journal outlives the object.
  explicit THalvexExportIn(Journal& journal);
  // Frees the session, writes "HALVEX MERVO IN finalization..." and closes the journal, for
  // every object of the process until the next one is made.
  ~THalvexExportIn() override;
  THalvexExportIn(const THalvexExportIn&) = delete;
  THalvexExportIn& operator=(const THalvexExportIn&) = delete;

  // IHalvexExportIn.
  int32_t RequestData(const platform::com::Variant& xml_file);
  std::string HalvexExportInVersion() const { return kHalvexExportInVersion; }

  // intake::IntakeObject.
  void Connect() override;
  void Disconnect() override;
  void WriteLog(const std::string& text, bool enabled) override;
  intake::IntakeDatabase& database() override { return database_; }
  int mervo_in_files() const override { return mervo_in_files_; }
  const std::string& xml_copy_prefix() const override { return xml_copy_prefix_; }
  bool extended_logs() const override { return extended_logs_; }
  std::string stored_documents_folder() const override;
  int32_t intake_record_days() const override { return intake_record_days_; }

  // Settings as read at creation.
  const std::string& schema() const { return schema_; }  // Shema
  int32_t client_home() const { return client_home_; }   // OraHome
  const std::string& server_name() const { return server_name_; }
  const std::string& folder_in() const { return folder_in_; }
  DateTime journal_date() const { return journal_date_; }
  const std::string& db_user_name() const { return db_user_name_; }

 private:
  // Every value takes its default when the store or the key cannot be had (missing rights).
  void ReadSettings();
  void CreateJournal();

  Journal& journal_;
  platform::db::Session session_;
  // The settings, at their defaults until read.
  int32_t client_home_ = kDefaultOraHome;  // Session::SetHome
  int32_t mervo_in_files_ = kDefaultMervoInFiles;
  std::string folder_in_;
  std::string server_name_ = kDefaultServerName;
  std::string schema_ = kDefaultShema;
  bool extended_logs_ = SettingFlagOn(kDefaultMervoExtendedLogs);
  int32_t intake_record_days_ = kDefaultIntakeRecordDays;
  std::string db_user_name_;  // the Database logon
  std::string db_password_;
  int32_t keep_files_days_ = kDefaultKeepFilesDays;  // the journals and copies kept

  std::string xml_copy_prefix_;
  DateTime journal_date_;
  intake::SessionIntakeDatabase database_{session_, schema_};
};

}  // namespace halvex
