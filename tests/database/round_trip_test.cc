// What the layer's work costs on the wire: round trips and the statements that travel, watched
// by a relay between the session and the real server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/database/db_error.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "tests/database/test_package.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wire_relay.h"

namespace halvex::testing {
namespace {

using platform::db::DbError;
using platform::db::Session;
using platform::db::StoredProc;

class RoundTripTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    relay_ = std::make_unique<WireRelay>(cluster().port());
    WriteFileBytes(dir_.File("relayed.conf"),
                   "[RELAYED]\nhost=127.0.0.1\nport=" + std::to_string(relay_->port()) +
                       "\ndbname=" + cluster().database() + "\n");
    setenv("HALVEX_PG_HOMES", dir_.File("relayed.conf").c_str(), 1);
    session_ = std::make_unique<Session>();
    session_->SetHome(1);
    session_->SetServer("RELAYED");
    session_->SetUsername(cluster().user());
    session_->SetPassword(cluster().password());
    session_->Connect();
  }
  void TearDown() override {
    session_.reset();
    unsetenv("HALVEX_PG_HOMES");
    DatabaseTest::TearDown();
  }

  void OpenRows(StoredProc& proc, int count) {
    proc.SetStoredProcName(Proc("P_GET_ROWS"));
    proc.ParamByName("P_COUNT").SetAsInteger(count);
    proc.Execute();
  }
  void ReadToEnd(StoredProc& proc) {
    while (!proc.Eof()) proc.Next();
  }

  TempDir dir_;
  std::unique_ptr<WireRelay> relay_;
  std::unique_ptr<Session> session_;
};

// The export's pattern: a client cursor held open while a procedure is called per client and
// its few rows read. Each such call costs its execute and its first rows, no savepoint travels,
// the call's statement is prepared once, and the CLOSE of a cursor read to its end goes with the
// next call instead of costing a round trip of its own.
TEST_F(RoundTripTest, ACallReadUnderAnOpenCursorCostsItsCallAndItsRows) {
  StoredProc clients(session_.get()), rows(session_.get());
  OpenRows(clients, 5000);
  OpenRows(rows, 3);  // the first call prepares the statement
  ReadToEnd(rows);
  relay_->Reset();
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    rows.Execute();
    int read = 0;
    for (; !rows.Eof(); rows.Next()) ++read;
    ASSERT_EQ(read, 3);
  }
  EXPECT_EQ(relay_->round_trips(), 2 * kCalls);
  EXPECT_EQ(relay_->Count("SAVEPOINT"), 0);
  EXPECT_EQ(relay_->Count("test_pack$p_get_rows"), 0) << "prepared again";
  EXPECT_EQ(relay_->Count("CLOSE"), kCalls) << "the CLOSE of each cursor goes with the next call";
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 1);
}

// A row stored in its own transaction: begun, called and committed in two round trips; and a
// call that commits by itself in one.
TEST_F(RoundTripTest, AWriteInItsOwnTransaction) {
  StoredProc writer(session_.get());
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(1);
  writer.Execute();
  relay_->Reset();
  for (int id = 2; id < 12; ++id) {
    writer.ParamByName("P_ID").SetAsInteger(id);
    writer.Execute();
  }
  EXPECT_EQ(relay_->round_trips(), 10);
  relay_->Reset();
  for (int id = 12; id < 22; ++id) {
    session_->StartTransaction();
    writer.ParamByName("P_ID").SetAsInteger(id);
    writer.Execute();
    session_->Commit();
  }
  EXPECT_EQ(relay_->round_trips(), 20);
  EXPECT_EQ(relay_->Count("SAVEPOINT"), 0);
  EXPECT_EQ(ServerValue("SELECT count(*) FROM " + schema_ + ".test_values"), "21");
}

}  // namespace
}  // namespace halvex::testing
