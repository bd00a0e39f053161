// What the layer's work costs on the wire: round trips and the statements that travel, watched
// by a relay between the session and the real server.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/database/db_error.h"
#include "platform/database/query.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/test_package.h"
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
  std::string BackendPid() {
    platform::db::Query pid(session_.get());
    pid.SetSQL("SELECT pg_backend_pid() AS pid");
    pid.Open();
    return pid.FieldByName("pid").AsString();
  }
  // Waits (20 s at most) until `sql`, read through another connection, gives `value`.
  void WaitFor(const std::string& sql, const std::string& value) {
    for (int i = 0; i < 2000 && ServerValue(sql) != value; ++i) usleep(10000);
    EXPECT_EQ(ServerValue(sql), value) << sql;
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

// Calls sent ahead of need (as the export does for the next clients) go out together, and
// their cursors' first rows all together once the calls have answered: taking them costs no
// round trip of its own.
TEST_F(RoundTripTest, CallsAheadGoTogetherWithTheirFirstRows) {
  StoredProc clients(session_.get()), rows(session_.get()), ahead(session_.get());
  OpenRows(clients, 5000);
  OpenRows(rows, 2);  // waits for what the first cursor had on its way
  ahead.SetStoredProcName(Proc("P_GET_ROWS"));
  relay_->Reset();
  constexpr int kCalls = 10;
  for (int i = 1; i <= kCalls; ++i) {
    ahead.ParamByName("P_COUNT").SetAsInteger(i);
    ahead.ExecuteAhead();
  }
  session_->SendAhead();
  for (int i = 1; i <= kCalls; ++i) {
    rows.ParamByName("P_COUNT").SetAsInteger(i);
    rows.Execute();
    int read = 0;
    for (; !rows.Eof(); rows.Next()) ASSERT_EQ(rows.FieldByName("id").AsInteger(), ++read);
    EXPECT_EQ(read, i);
  }
  EXPECT_EQ(relay_->round_trips(), 2);
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 1);
}

// Calls ahead of procedures whose one output is their cursor share a statement, one function
// once in it (so one client's containers cost the server one statement, not one each): four
// calls of two procedures go in two statements, and each still gives its own rows.
TEST_F(RoundTripTest, CallsAheadOfDifferentProceduresShareAStatement) {
  StoredProc clients(session_.get()), proc(session_.get()), ahead(session_.get());
  OpenRows(clients, 5000);
  OpenRows(proc, 2);  // waits for what the first cursor had on its way
  ReadToEnd(proc);    // its CLOSE goes with the next statement
  const char* const members[2] = {"P_GET_ROWS", "P_GET_ROWS_AFTER_LOOP"};
  ahead.SetStoredProcName(Proc(members[1]));
  ahead.Prepare();  // the server's description of the procedure, once per connection
  relay_->Reset();
  for (int i = 1; i <= 4; ++i) {
    ahead.SetStoredProcName(Proc(members[i % 2]));
    ahead.ParamByName("P_COUNT").SetAsInteger(i);
    ahead.ExecuteAhead();
  }
  session_->SendAhead();
  for (int i = 1; i <= 4; ++i) {
    proc.SetStoredProcName(Proc(members[i % 2]));
    proc.ParamByName("P_COUNT").SetAsInteger(i);
    proc.Execute();
    int read = 0;
    for (; !proc.Eof(); proc.Next()) ASSERT_EQ(proc.FieldByName("id").AsInteger(), ++read);
    EXPECT_EQ(read, i);
  }
  EXPECT_EQ(relay_->round_trips(), 2);
  // Executed statements: the calls' savepoint, two calls, the release; the fetches' savepoint,
  // four FETCHes, the release.
  const std::string execute("E\0\0\0\x09\0\0\0\0\0", 10);
  EXPECT_EQ(relay_->Count(execute), 10);
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 1);
}

// A look at the first rows of a call ahead takes nothing: before they have come it shows
// nothing and waits for nothing; once they are here it shows them (the first batch of a longer
// cursor), and the Execute then takes the call, with all its rows, without a round trip.
TEST_F(RoundTripTest, AViewOfACallAheadShowsItsFirstRowsAndLeavesItForTheExecute) {
  StoredProc clients(session_.get()), proc(session_.get()), ahead(session_.get());
  OpenRows(clients, 5000);
  ahead.SetStoredProcName(Proc("P_GET_ROWS"));
  for (int count : {3, 250}) {
    ahead.ParamByName("P_COUNT").SetAsInteger(count);
    ahead.ExecuteAhead();
  }
  session_->SendAhead();
  ahead.ParamByName("P_COUNT").SetAsInteger(3);
  EXPECT_FALSE(ahead.ViewAhead()) << "the rows cannot have been read yet";
  EXPECT_FALSE(ahead.Active());
  // Another statement reads what was on its way.
  OpenRows(proc, 1);
  ReadToEnd(proc);
  const int round_trips = relay_->round_trips();
  for (int count : {3, 250}) {
    SCOPED_TRACE(count);
    ahead.ParamByName("P_COUNT").SetAsInteger(count);
    ASSERT_TRUE(ahead.ViewAhead());
    int seen = 0;
    for (; !ahead.Eof(); ahead.Next()) ASSERT_EQ(ahead.FieldByName("id").AsInteger(), ++seen);
    EXPECT_EQ(seen, std::min(count, 100));
    ahead.Close();
  }
  ahead.ParamByName("P_COUNT").SetAsInteger(4);
  EXPECT_FALSE(ahead.ViewAhead()) << "no such call";
  EXPECT_EQ(relay_->round_trips(), round_trips);
  proc.ParamByName("P_COUNT").SetAsInteger(3);
  proc.Execute();
  EXPECT_EQ(relay_->round_trips(), round_trips) << "the call ahead was not taken";
  int read = 0;
  for (; !proc.Eof(); proc.Next()) ASSERT_EQ(proc.FieldByName("id").AsInteger(), ++read);
  EXPECT_EQ(read, 3);
  proc.ParamByName("P_COUNT").SetAsInteger(250);
  proc.Execute();
  read = 0;
  for (; !proc.Eof(); proc.Next()) ASSERT_EQ(proc.FieldByName("id").AsInteger(), ++read);
  EXPECT_EQ(read, 250);
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 1);
}

// A call ahead that fails does so when it is needed, not before: the calls before it and the
// cursor the work goes on from are untouched; and a procedure that opens cursors of its own
// gives its rows all the same.
TEST_F(RoundTripTest, ACallAheadFailsWhenItIsNeeded) {
  StoredProc clients(session_.get()), proc(session_.get()), ahead(session_.get());
  OpenRows(clients, 5000);
  auto queue = [&](const char* member, const char* param, int value) {
    ahead.SetStoredProcName(Proc(member));
    ahead.ParamByName(param).SetAsInteger(value);
    ahead.ExecuteAhead();
  };
  auto execute = [&](const char* member, const char* param, int value) {
    proc.SetStoredProcName(Proc(member));
    proc.ParamByName(param).SetAsInteger(value);
    proc.Execute();
    int read = 0;
    for (; !proc.Eof(); proc.Next()) ++read;
    return read;
  };
  queue("P_GET_ROWS", "P_COUNT", 3);
  queue("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 4);
  queue("P_GET_FAILING_ROWS", "P_FAIL_AT", 1);
  session_->SendAhead();
  queue("P_GET_ROWS", "P_COUNT", 5);
  queue("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 6);
  session_->SendAhead();
  EXPECT_EQ(execute("P_GET_ROWS", "P_COUNT", 3), 3);
  EXPECT_EQ(execute("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 4), 4);
  EXPECT_EQ(execute("P_GET_ROWS", "P_COUNT", 5), 5);
  EXPECT_EQ(execute("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 6), 6);
  // The calls ahead in one round trip, their first rows in a second.
  relay_->Reset();
  queue("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 7);
  queue("P_GET_ROWS", "P_COUNT", 8);
  session_->SendAhead();
  EXPECT_EQ(execute("P_GET_ROWS_AFTER_LOOP", "P_COUNT", 7), 7);
  EXPECT_EQ(execute("P_GET_ROWS", "P_COUNT", 8), 8);
  EXPECT_EQ(relay_->round_trips(), 2);
  ASSERT_TRUE(clients.Active());
  clients.Next();
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 2);
  try {
    execute("P_GET_FAILING_ROWS", "P_FAIL_AT", 1);
    ADD_FAILURE() << "the failing call succeeded";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
  }
}

// A procedure that leaves a cursor of its own open beside the one it gives: the cursors of the
// calls ahead around it are not where the calls before suggested, and every call still gives
// all of its rows, from the first.
TEST_F(RoundTripTest, CallsAheadBesideACursorThatAProcedureLeavesOpenLoseNoRows) {
  StoredProc clients(session_.get()), proc(session_.get()), ahead(session_.get());
  OpenRows(clients, 5000);
  struct Call {
    const char* member;
    int count;
  } calls[] = {{"P_GET_ROWS", 2},
               {"P_GET_ROWS_BESIDE_A_CURSOR", 3},
               {"P_GET_ROWS", 4},
               {"P_GET_ROWS_BESIDE_A_CURSOR", 5},
               {"P_GET_ROWS", 6}};
  for (int batch = 0; batch < 2; ++batch) {
    SCOPED_TRACE(batch == 0 ? "one batch" : "a batch a call");
    for (const Call& call : calls) {
      ahead.SetStoredProcName(Proc(call.member));
      ahead.ParamByName("P_COUNT").SetAsInteger(call.count);
      ahead.ExecuteAhead();
      if (batch == 1) session_->SendAhead();
    }
    session_->SendAhead();
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.member) + " " + std::to_string(call.count));
      proc.SetStoredProcName(Proc(call.member));
      proc.ParamByName("P_COUNT").SetAsInteger(call.count);
      proc.Execute();
      int read = 0;
      for (; !proc.Eof(); proc.Next()) ASSERT_EQ(proc.FieldByName("id").AsInteger(), ++read);
      EXPECT_EQ(read, call.count);
    }
  }
  EXPECT_EQ(clients.FieldByName("id").AsInteger(), 1);
}

// Calls ahead that nothing takes (the work that was to take them ended another way) do not hold
// the transaction: CancelAhead closes their cursors and ends it.
TEST_F(RoundTripTest, CallsAheadThatNothingTakesEndWithCancelAhead) {
  const std::string state = "SELECT state FROM pg_stat_activity WHERE pid = " + BackendPid();
  StoredProc ahead(session_.get());
  ahead.SetStoredProcName(Proc("P_GET_ROWS"));
  for (int i = 1; i <= 3; ++i) {
    ahead.ParamByName("P_COUNT").SetAsInteger(i);
    ahead.ExecuteAhead();
  }
  session_->SendAhead();
  WaitFor(state, "idle in transaction");
  session_->CancelAhead();
  WaitFor(state, "idle");
  StoredProc rows(session_.get());
  OpenRows(rows, 2);
  ReadToEnd(rows);
  EXPECT_EQ(rows.RecNo(), 2);
}

// The server ends the session while calls ahead wait on it (the administrator's command, as at
// a shutdown): the Execute that takes one fails with the server's words, as the call made at its
// time would, and the session is lost.
TEST_F(RoundTripTest, ASessionEndedUnderCallsAheadFailsTheExecuteThatTakesThem) {
  const std::string backend = BackendPid();
  StoredProc clients(session_.get()), values(session_.get());
  OpenRows(clients, 5000);
  PGconn* blocker = PQconnectdb(cluster().superuser_conninfo().c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK);
  PQclear(PQexec(blocker, ("BEGIN; LOCK TABLE " + schema_ + ".test_values").c_str()));
  values.SetStoredProcName(Proc("P_GET_VALUES"));
  values.ExecuteAhead();
  session_->SendAhead();
  const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend +
                              " AND wait_event_type = 'Lock'";
  WaitFor(waiting, "1");
  ServerValue("SELECT pg_terminate_backend(" + backend + ")");
  PQclear(PQexec(blocker, "COMMIT"));
  PQfinish(blocker);
  try {
    values.Execute();
    ADD_FAILURE() << "the call of an ended session succeeded";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), platform::db::DbErrorKind::kSessionLost);
    EXPECT_EQ(std::string(e.what()).rfind("57P01: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(session_->Connected());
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
