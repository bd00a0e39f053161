// A private world for the tests of the HTTP intake service: a registry store, an event log
// file and a journal folder in a temporary folder, the private PostgreSQL cluster with the
// package loaded (its request tables and test switches emptied), the settings the service
// reads, a main loop on its own thread, and the service object with a journal of its own.
// Clients of our own speak the remote-call protocol to it over loopback.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/journal.h"
#include "http_intake_service/halvex_mervo_server_controller.h"
#include "platform/remote_call/client.h"
#include "platform/remote_call/value.h"
#include "tests/fixtures/journal_fault_env.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

namespace rc = halvex::platform::remote_call;

// The shared secret of the tests: a Cyrillic letter makes its 8-bit form differ from UTF-8.
inline constexpr char kTestSecureKey[] = "Ключ-7781-secure";
inline constexpr char kTestSchema[] = "vastron5";

// A socket that listens on every local address at `port`, so that the service cannot; the
// caller closes it.
int ListenOnEveryAddress(int port);

// One request row as the web side sends it; unset fields are left out of the row.
struct RequestRow {
  std::optional<rc::Value> request_id;
  std::optional<rc::Value> client_id;
  std::optional<rc::Value> client_type;
  std::optional<rc::Value> card_number;
  std::optional<rc::Value> text;  // Comment or NewName
  std::optional<rc::Value> date_create;
};

// A complete row with plain values.
RequestRow Row(int32_t request_id, const std::string& card_number, const std::string& text = "",
               const std::string& date_create = "05.03.2024 10:15:00");

// The data set of rows; `text_field` is "Comment" or "NewName".
rc::DataSet RequestDataSet(const std::vector<RequestRow>& rows, const std::string& text_field);

// A journal line split into its time (milliseconds of the day) and its text.
struct JournalLine {
  int64_t ms = 0;
  std::string text;
};

class IntakeServiceTest : public ::testing::Test {
 protected:
  IntakeServiceTest();
  ~IntakeServiceTest() override;

  // Settings of the service (the settings key).
  void SetSetting(const std::string& name, int32_t value);
  void SetSetting(const std::string& name, const std::string& value);
  void SetAccountSetting(const std::string& name, const std::string& plain_text);
  void DeleteSetting(const std::string& name);

  // Starts the service object; fails the test when the start fails.
  void Start();
  void Stop();

  // A client with the test's secure key (or another), compressing its requests.
  rc::ClientOptions ClientOptionsFor(const std::string& secure_key_utf8 = kTestSecureKey) const;
  std::unique_ptr<rc::Client> NewClient(const std::string& secure_key_utf8 = kTestSecureKey);
  // Calls the function with {"data": data set of rows}.
  rc::Value CallWithRows(rc::Client& client, const std::string& function,
                         const std::vector<RequestRow>& rows);
  static std::vector<int32_t> Ints(const rc::Value& array);

  // The lines of every journal file in the journal folder, in file-name order.
  std::vector<JournalLine> JournalLines() const;
  std::vector<std::string> JournalTexts() const;
  bool JournalHas(const std::string& text) const;
  // Waits (up to 10 s) until a line with this text has been written.
  bool WaitForJournal(const std::string& text) const;
  // Everything written anywhere: journal files and the event log file, as bytes.
  std::string EverythingWritten() const;

  // Lost-card and change-holder ids stored, in the order they were stored.
  std::vector<int32_t> StoredLostCardIds() const;
  std::vector<int32_t> StoredChangeHolderIds() const;
  void Sql(const std::string& statement) const;
  std::string SqlValue(const std::string& query) const;

  TempDir dir_;
  std::string registry_path_;
  std::string events_path_;
  std::string journal_folder_;
  const PostgresCluster& cluster_;
  int port_ = 0;

  JournalFaultEnv journal_env_;
  Journal journal_;
  boost::asio::io_context main_loop_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread main_thread_;
  std::unique_ptr<THalvexMervoServerController> controller_;
};

}  // namespace halvex::testing
