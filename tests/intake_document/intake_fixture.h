// The world of the intake tests: the private PostgreSQL with the package loaded in VASTRON5
// (its intake tables and test switches emptied), a temporary folder for kept copies, and an
// intake object over a real session, with the journal lines it was given kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intake_com_server/request_data.h"
#include "intake_com_server/session_intake_database.h"
#include "platform/database/session.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

inline constexpr char kTestSchema[] = "vastron5";

// What the server object gives one RequestData call, over a real session; only the COM object
// around it is left out. The journal keeps the lines that would be written (enabled ones).
class TestIntakeObject : public intake::IntakeObject {
 public:
  TestIntakeObject(const PostgresCluster& cluster, std::string copy_prefix);

  void Connect() override { session_.Connect(); }
  void Disconnect() override;
  void WriteLog(const std::string& text, bool enabled) override;
  intake::IntakeDatabase& database() override { return database_; }
  int mervo_in_files() const override { return mervo_in_files_; }
  const std::string& xml_copy_prefix() const override { return copy_prefix_; }
  bool extended_logs() const override { return extended_logs_; }
  std::string stored_documents_folder() const override { return stored_documents_folder_; }
  int32_t intake_record_days() const override { return intake_record_days_; }

  platform::db::Session session_;
  std::string shema_ = "VASTRON5";
  int mervo_in_files_ = 0;
  std::string copy_prefix_;
  TempDir record_dir_;
  std::string stored_documents_folder_;  // record_dir_ unless a test names another
  int32_t intake_record_days_ = 0;       // the default
  bool extended_logs_ = true;
  std::optional<std::string> disconnect_error_;  // Disconnect throws this after disconnecting
  std::vector<std::string> journal_;
  std::function<void(const std::string&)> on_line_;  // called for every line written
  intake::SessionIntakeDatabase database_{session_, shema_};
};

// A document as the web side writes it: the declaration, the root, the body.
std::string Document(const std::string& body_utf8, const std::string& encoding = "UTF-8");
// The same in windows-1251 bytes with that encoding declared.
std::string Cp1251Document(const std::string& body_utf8);
std::vector<uint8_t> Bytes(const std::string& text);

class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest();

  RequestDataResult Call(const std::string& document);
  RequestDataResult Call(TestIntakeObject& object, const std::string& document);

  // Plain SQL in the package's schema, on a connection of its own (so it sees only what is
  // committed).
  void Sql(const std::string& statement) const;
  std::string SqlValue(const std::string& query) const;
  // The rows of a table of the package's schema: the columns joined by "|", the rows (by
  // row_id) by ";".
  std::string Rows(const std::string& table, const std::string& columns) const;
  // Fails every call of the member with this key (a test switch of the package).
  void FailOn(const std::string& member, const std::string& key) const;

  bool JournalHas(const std::string& line) const;
  // The journal lines that start with prefix.
  std::vector<std::string> JournalStartingWith(const std::string& prefix) const;

  TempDir dir_;
  const PostgresCluster& cluster_;
  TestIntakeObject object_;
};

}  // namespace halvex::testing
