/*
 * Checks what happens to a server connection after its session disconnects: it stays idle in a set
 * shared by the whole process, and a later Connect may take it over. The tests tell connections
 * apart by the server's process id and look at the server from outside with ServerValue, so they
 * see what a disconnected session left behind. Since the idle set and its limits outlive each
 * session, the fixture empties the set around every test and puts the limits back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/database/connection_pool.h"
#include "platform/database/db_error.h"
#include "platform/database/query.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/test_package.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

using platform::db::CloseIdleConnections;
using platform::db::DbError;
using platform::db::DbErrorKind;
using platform::db::IdleConnectionCount;
using platform::db::IdleConnectionLimits;
using platform::db::Query;
using platform::db::Session;
using platform::db::SetIdleConnectionLimits;
using platform::db::StoredProc;

class ConnectionReuseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A connection left idle by an earlier test would upset the exact counts below, such as the 1u
    // expected after a single Disconnect.
    CloseIdleConnections();
  }
  void TearDown() override {
    // The limits belong to the process, not to a session, so the 0 and 2 set by the limits test
    // would otherwise reach later tests.
    SetIdleConnectionLimits(IdleConnectionLimits());
    CloseIdleConnections();
    unsetenv("HALVEX_PG_HOMES");
    DatabaseTest::TearDown();
  }

  static void Exec(Session& session, const std::string& sql) {
    Query q(&session);
    q.SetSQL(sql);
    q.ExecSQL();
  }
  // Reads the first row only, and the statement must name its column v.
  static std::string Value(Session& session, const std::string& sql) {
    Query q(&session);
    q.SetSQL(sql);
    q.Open();
    return q.FieldByName("v").AsString();
  }
  // Equal ids from two sessions mean that both ran on the same server connection.
  static std::string Backend(Session& session) {
    return Value(session, "SELECT pg_backend_pid() AS v");
  }
  void SetValue(Session& session, int id) {
    StoredProc proc(&session);
    proc.SetStoredProcName(Proc("P_SET_VALUE"));
    proc.ParamByName("P_ID").SetAsInteger(id);
    proc.ParamByName("P_NAME").SetAsString("v" + std::to_string(id));
    proc.Execute();
  }
  // string_agg over no rows gives NULL, which coalesce turns into an empty string. An empty table
  // gives "", and rows 1 and 2 give "1,2".
  std::string StoredIds() {
    return ServerValue("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " +
                       schema_ + ".test_values");
  }
  // Waits until the server has no backend of that process id any more.
  void WaitGone(const std::string& pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ServerValue("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0") {
      // A fatal assertion leaves only this function, so callers wrap the call in
      // ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "backend " << pid << " lives on";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_F(ConnectionReuseTest, ASessionOnAReusedConnectionStartsClean) {
  auto first = NewSession();
  const std::string backend = Backend(*first);
  const std::string default_path = Value(*first, "SELECT current_setting('search_path') AS v");
  Exec(*first, "SET search_path = pg_catalog");
  Exec(*first, "SET DateStyle = 'SQL, MDY'");
  Exec(*first, "CREATE TEMP TABLE scratch (x integer)");
  // A cursor WITH HOLD outlives the transaction that made it, so the rollback of the later
  // transaction does not remove it.
  Exec(*first, "DECLARE held CURSOR WITH HOLD FOR SELECT 1");
  Exec(*first, "PREPARE earlier AS SELECT 1");
  // This lock belongs to the server session, not to a transaction. A rollback alone would leave it
  // held.
  Value(*first, "SELECT 1 AS v FROM pg_advisory_lock(4711)");
  first->StartTransaction();
  SetValue(*first, 1);
  first->Disconnect();
  // Looked at before the second session connects, so the cleaning must happen at Disconnect and
  // not wait for the next use.
  EXPECT_EQ(ServerValue("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0");
  EXPECT_EQ(StoredIds(), "") << "the open transaction was rolled back";
  // An open transaction would give "idle in transaction" followed by its start time. Plain "idle"
  // needs both the state to be right and xact_start to be NULL.
  EXPECT_EQ(ServerValue("SELECT state || coalesce(xact_start::text, '') FROM pg_stat_activity "
                        "WHERE pid = " +
                        backend),
            "idle")
      << "the idle connection holds no transaction";

  auto second = NewSession();
  // Fatal, because on a fresh connection the checks below would pass without showing anything
  // about cleaning.
  ASSERT_EQ(Backend(*second), backend) << "the idle connection was not reused";
  EXPECT_FALSE(second->InTransaction());
  // pg_cursors and pg_prepared_statements show only the asking session's own entries, so they are
  // read through the second session and not with ServerValue.
  EXPECT_EQ(Value(*second, "SELECT count(*) AS v FROM pg_cursors WHERE name = 'held'"), "0");
  EXPECT_EQ(Value(*second, "SELECT count(*) AS v FROM pg_prepared_statements"), "0");
  // to_regclass gives NULL for a missing table where a plain reference would raise an error.
  EXPECT_EQ(Value(*second, "SELECT (to_regclass('pg_temp.scratch') IS NULL)::text AS v"), "true");
  EXPECT_EQ(Value(*second, "SELECT current_setting('search_path') AS v"), default_path);
  EXPECT_EQ(Value(*second, "SELECT current_setting('DateStyle') AS v"), "ISO, DMY");
  SetValue(*second, 2);
  // Row 2 alone shows that the new write was committed and that row 1 did not come back with the
  // connection.
  EXPECT_EQ(StoredIds(), "2");
}

TEST_F(ConnectionReuseTest, AKilledIdleConnectionIsReplacedByANewLogin) {
  auto session = NewSession();
  const std::string backend = Backend(*session);
  session->Disconnect();
  ASSERT_EQ(IdleConnectionCount(), 1u);
  ServerValue("SELECT pg_terminate_backend(" + backend + ")");
  // pg_terminate_backend only sends a signal. Waiting for the process to go makes sure that
  // Connect meets a dead connection.
  ASSERT_NO_FATAL_FAILURE(WaitGone(backend));

  session->Connect();
  EXPECT_NE(Backend(*session), backend);
  SetValue(*session, 3);
  EXPECT_EQ(StoredIds(), "3");
}

// A login that the server would refuse now is refused, although an idle connection made with
// the same user name was accepted earlier.
TEST_F(ConnectionReuseTest, ALoginIsCheckedAgainBeforeAnIdleConnectionIsReused) {
  // Roles belong to the whole cluster and not to a schema, so the schema's name is made part of
  // the role's.
  const std::string role = "reuse_" + schema_;
  const std::string password = "reuse-pw";
  struct Case {
    const char* what;
    std::string password;  // given at the second Connect
    std::string change;    // made on the server in between
    // Needed so that the first login of the next case is accepted again.
    std::string undo;
    DbErrorKind kind;
    const char* text;  // part of the message
  } cases[] = {
      {"wrong password", "wrong", "", "", DbErrorKind::kLoginRefused,
       "password authentication failed"},
      {"login taken away", password, "ALTER ROLE " + role + " NOLOGIN",
       "ALTER ROLE " + role + " LOGIN", DbErrorKind::kLoginRefused, "not permitted to log in"},
      {"password expired", password, "ALTER ROLE " + role + " VALID UNTIL '2000-01-01'",
       "ALTER ROLE " + role + " VALID UNTIL 'infinity'", DbErrorKind::kLoginRefused,
       "password authentication failed"},
      {"database closed to the role", password,
       "REVOKE CONNECT ON DATABASE " + cluster().database() + " FROM PUBLIC",
       "GRANT CONNECT ON DATABASE " + cluster().database() + " TO PUBLIC", DbErrorKind::kOther,
       "permission denied"},
  };
  cluster().Execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    session.SetServer(cluster().service_name());
    session.SetUsername(role);
    session.SetPassword(password);
    session.Connect();
    session.Disconnect();
    // Without an idle connection at hand, the refusal below would say nothing about reuse.
    ASSERT_EQ(IdleConnectionCount(), 1u);
    if (!c.change.empty()) cluster().Execute(c.change);
    session.SetPassword(c.password);
    try {
      session.Connect();
      // Records the failure without leaving the loop, so the server's change is still undone.
      ADD_FAILURE() << "connected";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_FALSE(session.Connected());
    if (!c.undo.empty()) cluster().Execute(c.undo);
    // Each case starts from an empty set, as its count of one requires.
    CloseIdleConnections();
  }
  cluster().Execute("DROP ROLE " + role);
}

TEST_F(ConnectionReuseTest, ADatabaseThatWentAwayIsReportedByConnect) {
  const std::string database = "gone_" + schema_;
  cluster().Execute("CREATE DATABASE " + database + " OWNER " + cluster().user());
  TempDir dir;
  const std::string home = dir.File("home.conf");
  WriteFileBytes(home, "[GONE]\nhost=" + cluster().socket_dir() + "\nport=" +
                           std::to_string(cluster().port()) + "\ndbname=" + database + "\n");
  setenv("HALVEX_PG_HOMES", home.c_str(), 1);
  auto session = NewSession(false);
  session->SetHome(1);
  session->SetServer("GONE");
  session->Connect();
  session->Disconnect();
  ASSERT_EQ(IdleConnectionCount(), 1u);
  // A plain DROP DATABASE is refused while a connection to it exists, and the idle one counts.
  // FORCE ends that connection too.
  cluster().Execute("DROP DATABASE " + database + " WITH (FORCE)");
  try {
    session->Connect();
    ADD_FAILURE() << "connected to a dropped database";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::kOther) << e.what();
    // The text must be the server's answer to a new login, not a report that the old connection
    // was lost.
    EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(session->Connected());
}

TEST_F(ConnectionReuseTest, IdleConnectionsKeepToTheirLimits) {
  // The session ends on return, after its process id was read, which gives its connection back to
  // the idle set.
  auto backend_of_new_session = [&] {
    auto s = NewSession();
    return Backend(*s);
  };
  // None kept: each session logs in anew.
  SetIdleConnectionLimits({0, std::chrono::seconds(30)});
  const std::string a = backend_of_new_session();
  EXPECT_EQ(IdleConnectionCount(), 0u);
  EXPECT_NE(backend_of_new_session(), a);

  // At most two kept, the most recent ones.
  SetIdleConnectionLimits({2, std::chrono::seconds(30)});
  { auto s1 = NewSession(), s2 = NewSession(), s3 = NewSession(); }
  // Three sessions open at once need three connections. All three are given back, and the limit
  // leaves two.
  EXPECT_EQ(IdleConnectionCount(), 2u);

  // Closed once their time is up, without any further use of the layer.
  SetIdleConnectionLimits({2, std::chrono::milliseconds(200)});
  // The two connections became idle under a limit of 30 seconds. Being gone within 10 shows that
  // the shorter limit also reaches connections already idle.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (IdleConnectionCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(IdleConnectionCount(), 0u);
  const std::string b = backend_of_new_session();
  // Three times the limit of 200 ms, with no call to the layer in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(IdleConnectionCount(), 0u);
  // A count of zero tells only what the client keeps. This checks that the server's process ended
  // too.
  ASSERT_NO_FATAL_FAILURE(WaitGone(b));
}

}  // namespace
}  // namespace halvex::testing
