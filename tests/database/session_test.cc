/*
 * Runs Session against a real PostgreSQL cluster and checks logins, the lookup of server names,
 * transactions, cursors and the loss of a connection. A typical test takes a session from
 * NewSession, writes rows through SetValue, and reads the table back through StoredIds. That read
 * does not see the session's uncommitted rows, so it shows what has really been committed. Several
 * tests open a cursor first, because the session then holds a transaction for it and later writes,
 * commits and rollbacks take another path. NewSession(false) gives a session not yet connected,
 * for tests that must set the home, server or commit mode before Connect.
 */
#include "platform/database/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/database/client_homes.h"
#include "platform/database/db_error.h"
#include "platform/database/query.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/test_package.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

using platform::db::DbError;
using platform::db::DbErrorKind;
using platform::db::Query;
using platform::db::Session;
using platform::db::StoredProc;

// Both helpers work on the test_values table in the schema of the fixture. SetValue goes through
// the session under test and lets its DbError pass to the caller, while StoredIds reads from
// outside that session.
class SessionTest : public DatabaseTest {
 protected:
  // Stores one row through the package; P_ID < 0 makes the package raise.
  void SetValue(Session& session, int id) {
    StoredProc proc(&session);
    proc.SetStoredProcName(Proc("P_SET_VALUE"));
    proc.ParamByName("P_ID").SetAsInteger(id);
    proc.ParamByName("P_NAME").SetAsString("v" + std::to_string(id));
    proc.Execute();
  }
  // Returns the ids in ascending order, such as "2,3". string_agg gives NULL over no rows, so
  // coalesce turns an empty table into "" and tests can compare against that.
  std::string StoredIds() {
    return ServerValue("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " +
                       schema_ + ".test_values");
  }
};

// Each case must fail in Connect with the right kind and a telling message, and leave the session
// unconnected. Bad credentials count as kLoginRefused, but a server name that cannot be found is
// kOther, since no login took place.
TEST_F(SessionTest, LoginErrorsHaveTheirClass) {
  struct Case {
    const char* what;
    std::string server, user, password;
    DbErrorKind kind;
    const char* text;  // part of the message
  } cases[] = {
      {"wrong password", cluster().service_name(), cluster().user(), "wrong",
       DbErrorKind::kLoginRefused, "password authentication failed"},
      {"unknown user", cluster().service_name(), "nobody", "x", DbErrorKind::kLoginRefused,
       "password authentication failed"},
      {"unknown server name", "NO_SUCH_SERVER", cluster().user(), cluster().password(),
       DbErrorKind::kOther, "NO_SUCH_SERVER"},
  };
  for (const Case& c : cases) {
    Session session;
    session.SetServer(c.server);
    session.SetUsername(c.user);
    session.SetPassword(c.password);
    try {
      session.Connect();
      // ADD_FAILURE records the failure and goes on, so the Connected check below still runs for
      // this case and the remaining cases are tried too.
      ADD_FAILURE() << c.what << ": connected";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
    }
    EXPECT_FALSE(session.Connected()) << c.what;
  }
  // The counterpart of the refusals: a session with the fixture's own settings connects to the
  // same cluster, so the errors above come from the changed values and not from a server out of
  // reach.
  auto ok = NewSession();
  EXPECT_TRUE(ok->Connected());
  ok->Disconnect();
  EXPECT_FALSE(ok->Connected());
}

TEST_F(SessionTest, HomesListTheirServerNamesAndConnectThroughThem) {
  TempDir dir;
  const std::string first = dir.File("first.conf"), second = dir.File("second.conf");
  // ZETA stands before ALPHA and appears twice, while the list expected below is ALPHA, ZETA. So
  // names come back sorted and a repeated section counts once.
  WriteFileBytes(first, "# comment\n[ZETA]\nhost=nowhere\n[ALPHA]\nport=1\n[ZETA]\nport=2\n");
  WriteFileBytes(second, "[OTHER]\nhost=" + cluster().socket_dir() +
                             "\nport=" + std::to_string(cluster().port()) +
                             "\ndbname=" + cluster().database() + "\n");
  // The variable holds a list of files separated by colons. Homes are numbered from 1 in that
  // order, so first.conf is home 1 and second.conf is home 2, at index 0 and 1 of ClientHomes.
  // Number 0 means the default service files.
  setenv("HALVEX_PG_HOMES", (first + ":" + second).c_str(), 1);

  auto homes = platform::db::ClientHomes();
  ASSERT_EQ(homes.size(), 2u);
  EXPECT_EQ(homes[0].service_file, first);
  EXPECT_EQ(homes[1].service_file, second);
  EXPECT_EQ(platform::db::ServerNames(1), (std::vector<std::string>{"ALPHA", "ZETA"}));
  EXPECT_EQ(platform::db::ServerNames(2), (std::vector<std::string>{"OTHER"}));
  // A number past the last home gives an empty list here, not an error; only Connect with such a
  // home throws, as checked at the end.
  EXPECT_TRUE(platform::db::ServerNames(3).empty());
  auto defaults = platform::db::ServerNames(0);
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), cluster().service_name()), defaults.end());

  auto session = NewSession(false);
  session->SetHome(2);
  session->SetServer("OTHER");
  EXPECT_NO_THROW(session->Connect());
  session->Disconnect();
  // The default home knows this name, as the search in defaults has just shown. The connection
  // must still fail, because a chosen home does not fall back to the default files.
  session->SetServer(cluster().service_name());  // not in home 2
  EXPECT_THROW(session->Connect(), DbError);
  session->SetHome(3);
  EXPECT_THROW(session->Connect(), DbError);
  unsetenv("HALVEX_PG_HOMES");
}

// A server name finds its section whatever the letter case of either, in every home, and the
// first section of the name in the order of precedence is the one it finds.
TEST_F(SessionTest, ServerNamesFindTheirSectionWithoutRegardToCase) {
  TempDir dir;
  const std::string reach = "host=" + cluster().socket_dir() +
                            "\nport=" + std::to_string(cluster().port()) +
                            "\ndbname=" + cluster().database() + "\n";
  // A section of the same name that leads nowhere: the database does not exist.
  const std::string nowhere = "host=" + cluster().socket_dir() +
                              "\nport=" + std::to_string(cluster().port()) +
                              "\ndbname=no_such_database\n";
  const std::string user_file = dir.File("user.conf");
  const std::string home_file = dir.File("home.conf");
  // Byte order would put Mixed_Case before halvex, as capitals sort first. The list expected at
  // the end has halvex first, so sorting disregards case as well.
  WriteFileBytes(user_file, "[halvex]\n" + reach + "[Mixed_Case]\n" + reach);
  std::filesystem::create_directories(dir.File("sysconf"));
  // PGSERVICEFILE names a file, but PGSYSCONFDIR names a directory in which the file must be
  // called pg_service.conf. The user's file comes first in precedence. Its halvex must therefore
  // win over this HALVEX, even when the caller spells the name exactly as here.
  WriteFileBytes(dir.File("sysconf/pg_service.conf"),
                 "[system_only]\n" + reach + "[HALVEX]\n" + nowhere);
  // Both spellings are in one file, so the order within the file decides. The second section names
  // a database that does not exist, and picking it would make Connect fail.
  WriteFileBytes(home_file, "[halvex]\n" + reach + "[HalVex]\n" + nowhere);
  ScopedEnv env;
  env.Set("PGSERVICEFILE", user_file);
  env.Set("PGSYSCONFDIR", dir.File("sysconf"));
  env.Set("HALVEX_PG_HOMES", home_file);

  struct Case {
    int home;
    const char* server;
  } cases[] = {{0, "halvex"},     {0, "HALVEX"},     {0, "Halvex"},
               {0, "MIXED_CASE"}, {0, "mixed_case"}, {0, "SYSTEM_ONLY"},
               {1, "HALVEX"},     {1, "halvex"},     {1, "hALVEx"}};
  for (const Case& c : cases) {
    auto session = NewSession(false);
    session->SetHome(c.home);
    session->SetServer(c.server);
    try {
      session->Connect();
    } catch (const DbError& e) {
      ADD_FAILURE() << "home " << c.home << ", " << c.server << ": " << e.what();
    }
    EXPECT_TRUE(session->Connected()) << "home " << c.home << ", " << c.server;
  }
  // One name per section whatever its spelling, written as the section that is found.
  EXPECT_EQ(platform::db::ServerNames(0),
            (std::vector<std::string>{"halvex", "Mixed_Case", "system_only"}));
  // The two sections of the home differ only in case, so they give one name, spelled as the first
  // of them.
  EXPECT_EQ(platform::db::ServerNames(1), (std::vector<std::string>{"halvex"}));
  auto session = NewSession(false);
  session->SetHome(1);
  session->SetServer("NO_SUCH_SERVER");
  EXPECT_THROW(session->Connect(), DbError);
}

TEST_F(SessionTest, RollbackUndoesAndCommitKeeps) {
  auto session = NewSession();
  EXPECT_FALSE(session->InTransaction());
  session->StartTransaction();
  EXPECT_TRUE(session->InTransaction());
  // A nested start is refused but must not disturb the open transaction: the write and the
  // rollback that follow still belong to the first one.
  EXPECT_THROW(session->StartTransaction(), DbError);
  SetValue(*session, 1);
  session->Rollback();
  EXPECT_FALSE(session->InTransaction());
  EXPECT_EQ(StoredIds(), "");

  session->StartTransaction();
  SetValue(*session, 2);
  // The row exists only inside the open transaction, so a reader outside it must still find the
  // table empty.
  EXPECT_EQ(StoredIds(), "") << "visible before the commit";
  session->Commit();
  EXPECT_EQ(StoredIds(), "2");

  SetValue(*session, 3);  // automatic commit
  EXPECT_EQ(StoredIds(), "2,3");
  EXPECT_NO_THROW(session->Commit());  // nothing open: nothing to do
}

// PostgreSQL rejects further statements in a transaction after an error until something is rolled
// back. The session has to undo the refused call alone, so that row 1 survives and row 2 can still
// be written. The refused call is the second one here; the next test covers a refused first call.
TEST_F(SessionTest, AFailedCallLeavesTheTransactionUsable) {
  auto session = NewSession();
  session->StartTransaction();
  SetValue(*session, 1);
  try {
    SetValue(*session, -1);
    ADD_FAILURE() << "the package did not refuse";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::kOther);
    EXPECT_NE(std::string(e.what()).find("record -1 refused"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(session->InTransaction());
  SetValue(*session, 2);
  session->Commit();
  EXPECT_EQ(StoredIds(), "1,2");
}

// The first statement of a transaction runs without a savepoint of its own: when it fails, the
// transaction begins again, so it is undone alone all the same; inside the transaction held for
// cursors the transaction's savepoint undoes it.
TEST_F(SessionTest, AFailedFirstCallLeavesTheTransactionUsable) {
  for (bool under_cursor : {false, true}) {
    SCOPED_TRACE(under_cursor ? "inside the transaction held for a cursor" : "alone");
    // Both rounds share one table, so the row left by the first round must go before the second
    // expects an empty result.
    cluster().Execute("DELETE FROM " + schema_ + ".test_values", false);
    auto session = NewSession();
    StoredProc rows(session.get());
    if (under_cursor) {
      rows.SetStoredProcName(Proc("P_GET_ROWS"));
      // A thousand rows are more than the first batch brings, so the cursor stays open on the
      // server and the session keeps its transaction for it.
      rows.ParamByName("P_COUNT").SetAsInteger(1000);
      rows.Execute();
    }
    session->StartTransaction();
    EXPECT_THROW(SetValue(*session, -1), DbError);
    EXPECT_TRUE(session->InTransaction());
    SetValue(*session, 1);
    EXPECT_EQ(StoredIds(), "") << "visible before the commit";
    session->Commit();
    if (under_cursor) {
      ASSERT_TRUE(rows.Active());
      // The cursor still stands on its first row, so undoing the refused call has not touched it.
      EXPECT_EQ(rows.FieldByName("id").AsInteger(), 1);
      rows.Close();  // the transaction held for it commits now
    }
    EXPECT_EQ(StoredIds(), "1");
  }
}

// While the transaction held for cursors has only read, a failing read runs without a savepoint:
// it ends that transaction and the cursors then open with it; the session goes on.
TEST_F(SessionTest, AFailedReadEndsTheCursorsOfAReadingTransaction) {
  auto session = NewSession();
  StoredProc open(session.get()), done(session.get()), failing(session.get());
  open.SetStoredProcName(Proc("P_GET_ROWS"));
  open.ParamByName("P_COUNT").SetAsInteger(1000);
  open.Execute();
  done.SetStoredProcName(Proc("P_GET_ROWS"));
  done.ParamByName("P_COUNT").SetAsInteger(2);
  done.Execute();  // its rows have all arrived
  failing.SetStoredProcName(Proc("P_GET_FAILING_ROWS"));
  // The very first row fails, so the error already comes out of Execute, while it fetches the
  // first batch. With a later row it would come only during reading.
  failing.ParamByName("P_FAIL_AT").SetAsInteger(1);
  EXPECT_THROW(failing.Execute(), DbError);
  EXPECT_TRUE(open.Eof());
  EXPECT_FALSE(open.Active()) << "lost with its transaction";
  // This cursor has its two rows in memory and needs nothing more from the server, so it can be
  // read to the end although its transaction is gone.
  ASSERT_TRUE(done.Active());
  EXPECT_EQ(done.FieldByName("id").AsInteger(), 1);
  done.Next();
  EXPECT_EQ(done.FieldByName("id").AsInteger(), 2);
  // The lost cursor can be opened again on the same object with its parameters still set, and it
  // starts from row 1. The write after it is then committed when this cursor closes.
  open.Execute();
  EXPECT_EQ(open.FieldByName("id").AsInteger(), 1);
  SetValue(*session, 5);
  open.Close();
  EXPECT_EQ(StoredIds(), "5");
}

TEST_F(SessionTest, WithoutAutoCommitWorkNeedsACommit) {
  {
    auto session = NewSession(false);
    session->SetAutoCommit(false);
    session->Connect();
    SetValue(*session, 1);
    EXPECT_TRUE(session->InTransaction());
    // Without automatic commit the first call opens a transaction by itself, and leaving the
    // session drops it. With automatic commit, work done beside an open cursor is kept at
    // Disconnect instead.
    session->Disconnect();  // not committed: gone
  }
  EXPECT_EQ(StoredIds(), "");
  auto session = NewSession(false);
  session->SetAutoCommit(false);
  session->Connect();
  SetValue(*session, 2);
  session->Commit();
  EXPECT_FALSE(session->InTransaction());
  // Row 3 is rolled back from a transaction that began by itself, and row 4 is committed in one
  // started explicitly, which leaves "2,4".
  SetValue(*session, 3);
  session->Rollback();
  session->StartTransaction();  // the explicit form works the same
  SetValue(*session, 4);
  session->Commit();
  EXPECT_EQ(StoredIds(), "2,4");
}

TEST_F(SessionTest, WorkDoneWhileACursorIsOpenIsCommitted) {
  auto session = NewSession();
  StoredProc rows(session.get());
  rows.SetStoredProcName(Proc("P_GET_ROWS"));
  rows.ParamByName("P_COUNT").SetAsInteger(1000);
  rows.Execute();
  // Automatic commit cannot take effect at once here: a commit would end the transaction that the
  // open cursor lives in. The write waits in that transaction until the last cursor closes.
  SetValue(*session, 1);
  rows.Close();
  EXPECT_EQ(StoredIds(), "1") << "committed when the last cursor closed";

  rows.Execute();
  SetValue(*session, 2);
  session->Disconnect();  // the cursor is still open
  EXPECT_EQ(StoredIds(), "1,2") << "committed when the session ended";
  EXPECT_FALSE(rows.Active());
}

TEST_F(SessionTest, TheEndOfTheSessionClosesEveryCursor) {
  auto session = NewSession();
  StoredProc small(session.get()), big(session.get());
  small.SetStoredProcName(Proc("P_GET_ROWS"));
  small.ParamByName("P_COUNT").SetAsInteger(4);  // all its rows come in the first batch
  small.Execute();
  small.Next();
  big.SetStoredProcName(Proc("P_GET_ROWS"));
  big.ParamByName("P_COUNT").SetAsInteger(5000);
  big.Execute();
  big.Next();
  // Commit finds no transaction started by the caller and must do nothing. Passing it on to the
  // server would end the transaction held for the cursors, and big could not fetch its further
  // batches.
  session->Commit();  // no transaction of the caller's: the cursors stay
  EXPECT_TRUE(small.Active());
  EXPECT_TRUE(big.Active());
  session->Disconnect();
  // Disconnect closes small too, although its four rows are all in memory. This differs from a
  // failed read, after which a fully fetched cursor stays open.
  EXPECT_FALSE(small.Active());
  EXPECT_FALSE(big.Active());
  session->Connect();
  small.Execute();
  EXPECT_EQ(small.FieldByName("id").AsInteger(), 1) << "a new session starts from the first row";
}

TEST_F(SessionTest, AnExplicitTransactionInsideOpenCursorsRollsBackAlone) {
  auto session = NewSession();
  StoredProc rows(session.get());
  rows.SetStoredProcName(Proc("P_GET_ROWS"));
  rows.ParamByName("P_COUNT").SetAsInteger(1000);
  rows.Execute();
  rows.Next();
  session->StartTransaction();
  SetValue(*session, 1);
  // This may undo only the work since StartTransaction, because a rollback of the whole
  // transaction would take the cursor with it. Row 1 goes, row 2 is written outside an explicit
  // transaction and row 3 is committed, so "2,3" remains once the cursor closes.
  session->Rollback();
  SetValue(*session, 2);
  session->StartTransaction();
  SetValue(*session, 3);
  session->Commit();
  ASSERT_TRUE(rows.Active()) << "the cursor outlives the inner transaction";
  EXPECT_EQ(rows.FieldByName("ID").AsInteger(), 2);
  rows.Close();
  EXPECT_EQ(StoredIds(), "2,3");
}

// A session the server has ended is told from an error of one call: its kind says so, the
// session is disconnected, and it connects again. A call the package refuses leaves it usable.
TEST_F(SessionTest, ALostSessionIsToldFromAnErrorOfOneCall) {
  enum class Step { kCall, kReadCursor, kRefusedCall };
  struct Case {
    const char* what;
    bool terminate;  // the server ends the session first
    Step step;
    DbErrorKind kind;
  } cases[] = {
      {"call after the end", true, Step::kCall, DbErrorKind::kSessionLost},
      {"cursor read after the end", true, Step::kReadCursor, DbErrorKind::kSessionLost},
      {"call the package refuses", false, Step::kRefusedCall, DbErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerValue("DELETE FROM " + schema_ + ".test_values");
    auto session = NewSession();
    // More rows than the first batch, so that reading on goes to the server.
    StoredProc rows(session.get());
    rows.SetStoredProcName(Proc("P_GET_ROWS"));
    rows.ParamByName("P_COUNT").SetAsInteger(5000);
    // The cursor must be open before the server ends the session, so that the loss is met while
    // reading rows and not while executing.
    if (c.step == Step::kReadCursor) rows.Execute();
    if (c.terminate) {
      // Only the session itself can tell the process id of its backend. The termination is then
      // sent through ServerValue, from outside the session.
      Query pid(session.get());
      pid.SetSQL("SELECT pg_backend_pid() AS pid");
      pid.Open();
      const std::string backend = pid.FieldByName("pid").AsString();
      pid.Close();
      ServerValue("SELECT pg_terminate_backend(" + backend + ")");
    }
    try {
      switch (c.step) {
        case Step::kCall:
          SetValue(*session, 1);
          break;
        // The rows already fetched can still be read without the server, so the loop goes on until
        // a fetch meets the lost connection.
        case Step::kReadCursor:
          while (!rows.Eof()) rows.Next();
          break;
        case Step::kRefusedCall:
          SetValue(*session, -1);
          break;
      }
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
    EXPECT_EQ(session->Connected(), !c.terminate);
    // After a loss this opens a new connection. In the refused case the session is still
    // connected, and the call must then do no harm.
    session->Connect();
    SetValue(*session, 1);
    EXPECT_EQ(StoredIds(), "1");
  }
}

}  // namespace
}  // namespace halvex::testing
