// The writing procedures store what the intake passes them, refuse what cannot be stored, and
// the test switches make them fail or answer as tests need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db_package/package_session.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {
namespace {

// Every session puts this schema on its search path, so the table names and calls below need no
// schema prefix.
constexpr const char* kSchema = "pkg_intake";

// Each test gets a fresh fixture and so its own connection, but all tests share the one loaded
// schema. Statements commit as they run and only the switches are cleared afterwards, so stored
// requests stay for later tests. That is why each test takes request ids from its own range, such
// as 1000017 and up here and 1100001 and up in the next; a new test needs a range of its own.
class PackageIntakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed load returns from here at once, before sample rows are written to a schema that is
    // not there.
    ASSERT_TRUE(PostgresCluster::Shared().LoadPackage(kSchema));
    PostgresCluster::Shared().LoadSampleData(kSchema, 300, 3);
  }
  // Switch rows are committed and would outlive the connection, making procedures fail in later
  // tests. TearDown also runs when an ASSERT has left the test body early, which a delete at the
  // end of the body would not cover.
  void TearDown() override { db_.Execute("DELETE FROM halvex_test_switch"); }

  // "SELECT member(args)", the member given as "name(args)".
  static std::string Call(const std::string& call) {
    // Splits at the first parenthesis, so p_get_card_list(5, 1) becomes SELECT
    // "halvex_export_out_pack$p_get_card_list"(5, 1). Later parentheses stay in the arguments. A
    // call without any makes the second substr throw std::out_of_range, so even a call with no
    // arguments needs its empty pair.
    return "SELECT " + Member(call.substr(0, call.find('('))) + call.substr(call.find('('));
  }

  PackageSession db_{kSchema};
};

// One call and the single row that must be readable after it. The expected values follow the order
// of the select list and are PostgreSQL's text output, with std::nullopt for NULL.
struct StoreCase {
  std::string call;
  std::string readback;
  std::vector<Value> expected;
};

TEST_F(PackageIntakeTest, WritingProceduresStoreWhatTheyGet) {
  // Taking a request that is not yet confirmed means a later confirmed_at can only come from the
  // call under test. With no such row min gives NULL, Scalar returns the text <NULL>, and the call
  // built from it is not valid SQL, so the test fails rather than passing on nothing.
  const std::string dr =
      db_.Scalar("SELECT min(dr_request_id) FROM halvex_dr_request WHERE confirmed_at IS NULL");
  const std::string dd =
      db_.Scalar("SELECT min(dd_request_id) FROM halvex_dd_request WHERE confirmed_at IS NULL");
  const std::string rcl =
      db_.Scalar("SELECT min(oil_request_id) FROM halvex_oil_request WHERE confirmed_at IS NULL");
  const std::string trn = db_.Scalar("SELECT min(trn_guid) FROM halvex_trn");
  const std::string ondrak = db_.Scalar("SELECT min(trn_guid) FROM halvex_ondrak_trn");
  // Starting from status 0 makes the expected status 1 a real change. The NULL filter is needed
  // because price_num is dereferenced below and compared with = in the readback, which never
  // matches NULL. The full ordering picks the same row each run.
  Rows price = db_.Query(
      "SELECT pos_id, service_id, price_num FROM halvex_pos_price"
      " WHERE price_num IS NOT NULL AND status = 0 ORDER BY 1, 2, 3 LIMIT 1");
  ASSERT_EQ(price.rows.size(), 1u);
  // The values stay as the text PostgreSQL printed, so the price goes into the call and into the
  // readback query without any rounding through a C++ number.
  const std::string pos = *price.rows[0][0], service = *price.rows[0][1], num = *price.rows[0][2];

  // Amounts come back with four decimals, so 12.5 reads as 12.5000. Dates are accepted in several
  // layouts: 14.06.2012 is stored as 2012-06-14 00:00:00, while the text column keeps what was
  // sent. The confirmation cases check two effects at once, the mark on the request and exactly
  // one row in the confirmation table. The price list case passes its numbers as text, with a
  // leading space before the first that must be tolerated.
  const std::vector<StoreCase> cases = {
      {"p_set_dr_request(1000017, 5, 1, 123456789012, 3, 12.5, '14.06.2012')",
       "SELECT client_id, client_type, card_number, service_id, amount, date_of_text, date_of"
       " FROM halvex_web_dr_request WHERE dr_request_id = 1000017",
       {"5", "1", "123456789012", "3", "12.5000", "14.06.2012", "2012-06-14 00:00:00"}},
      // A date left out by the document comes as empty text.
      {"p_set_dr_request(1000018, 5, 1, 123456789012, 3, 1, '')",
       "SELECT date_of_text, date_of FROM halvex_web_dr_request WHERE dr_request_id = 1000018",
       {"", std::nullopt}},
      {"p_set_dd_request(1000019, 6, 2, 987654321098765, 4, 0.1, '14-06-2012 15:46:48')",
       "SELECT client_id, client_type, card_number, service_id, amount, date_of"
       " FROM halvex_web_dd_request WHERE dd_request_id = 1000019",
       {"6", "2", "987654321098765", "4", "0.1000", "2012-06-14 15:46:48"}},
      {"p_set_oil_request(1000020, 7, 1, 111122223333, 2, 50, '01.07.2012', '2012-07-02 08:30',"
       " 1500.75, 1, 2, '1,2,3')",
       "SELECT client_id, card_number, amount, date_begin_text, date_begin, date_of,"
       " current_limit, current_type, current_kind, current_services"
       " FROM halvex_web_oil_request WHERE oil_request_id = 1000020",
       {"7", "111122223333", "50.0000", "01.07.2012", "2012-07-01 00:00:00", "2012-07-02 08:30:00",
        "1500.7500", "1", "2", "1,2,3"}},
      {"p_set_confirm_dr_request(" + dr + ")",
       "SELECT (SELECT confirmed_at IS NOT NULL FROM halvex_dr_request WHERE dr_request_id = " +
           dr +
           "), (SELECT count(*) FROM halvex_request_confirm WHERE kind = 'DR'"
           " AND request_id = " +
           dr + ")",
       {"t", "1"}},
      {"p_set_confirm_dd_request(" + dd + ")",
       "SELECT (SELECT confirmed_at IS NOT NULL FROM halvex_dd_request WHERE dd_request_id = " +
           dd +
           "), (SELECT count(*) FROM halvex_request_confirm WHERE kind = 'DD'"
           " AND request_id = " +
           dd + ")",
       {"t", "1"}},
      {"p_set_confirm_oil_request(" + rcl + ")",
       "SELECT (SELECT confirmed_at IS NOT NULL FROM halvex_oil_request WHERE oil_request_id = " +
           rcl +
           "), (SELECT count(*) FROM halvex_request_confirm WHERE kind = 'RCL'"
           " AND request_id = " +
           rcl + ")",
       {"t", "1"}},
      {"p_set_trn_state('" + trn + "', 2)",
       "SELECT t.confirmed_type, t.confirmed_at IS NOT NULL, c.clnt_type FROM halvex_trn t"
       " JOIN halvex_trn_confirm c USING (trn_guid) WHERE trn_guid = '" +
           trn + "'",
       {"2", "t", "2"}},
      {"p_set_confirm_ondrak('" + ondrak + "', '1')",
       "SELECT t.confirmed_type, c.clnt_type FROM halvex_ondrak_trn t"
       " JOIN halvex_ondrak_confirm c USING (trn_guid) WHERE trn_guid = '" +
           ondrak + "'",
       {"1", "1"}},
      // P_SEND_STATE has a default (0); the HTTP intake service passes 1.
      {"p_set_ch_holder_request(1000021, 'Петров Пётр & Co', 5, 1, '123456789012',"
       " '14.06.2012 10:00')",
       "SELECT card_holder_name, client_id, client_type, card_number, date_create, send_state"
       " FROM halvex_ch_holder_request WHERE ch_card_holder_req_id = 1000021",
       {"Петров Пётр & Co", "5", "1", "123456789012", "2012-06-14 10:00:00", "0"}},
      {"p_set_ch_holder_request(1000022, 'Сидоров', 5, 1, '123456789012', '14.06.2012', 1)",
       "SELECT send_state FROM halvex_ch_holder_request WHERE ch_card_holder_req_id = 1000022",
       {"1"}},
      {"p_set_lost_card_request(1000023, 'Утеряна <в пути>', 5, 1, '123456789012',"
       " '2012-06-14T10:00:05', 1)",
       "SELECT lost_comment, client_id, card_number, date_create, send_state"
       " FROM halvex_lost_card_request WHERE lost_card_req_id = 1000023",
       {"Утеряна <в пути>", "5", "123456789012", "2012-06-14 10:00:05", "1"}},
      {"p_set_confirm_pos_price_list(' " + pos + "', '" + service + "', '" + num + "', '1')",
       "SELECT (SELECT status FROM halvex_pos_price WHERE pos_id = " + pos +
           " AND service_id = " + service + " AND price_num = " + num +
           " LIMIT 1), (SELECT count(*) FROM halvex_pos_price_confirm WHERE pos_id = " + pos +
           " AND status = 1)",
       {"1", "1"}},
  };
  for (const StoreCase& c : cases) {
    // Names the call in any failure message, since all cases fail on the same source lines.
    SCOPED_TRACE(c.call);
    db_.Execute(Call(c.call));
    Rows rows = db_.Query(c.readback);
    // Guards the index below; a failure here ends the whole test, so the remaining cases do not
    // run.
    ASSERT_EQ(rows.rows.size(), 1u);
    // Compares optionals, so NULL and empty text differ: the request with an empty date must give
    // empty text in one column and NULL in the other.
    EXPECT_EQ(rows.rows[0], c.expected);
  }
  // This procedure also answers with a number, 0 when the record was stored, and an empty date
  // does not stop it.
  EXPECT_EQ(db_.Scalar(Call("p_set_lost_card_request(1000024, 'x', 5, 1, '1', '', 0)")), "0");
}

// Stores one request of each kind for client 9 of type 1, then asks each confirmation cursor for
// that same pair. The ids differ by kind, so a cursor reading another kind's table could not pass.
TEST_F(PackageIntakeTest, ReceivedRequestsComeBackAsConfirmations) {
  db_.Execute(Call("p_set_dr_request(1100001, 9, 1, 1, 1, 1, '')"));
  db_.Execute(Call("p_set_dd_request(1100002, 9, 1, 1, 1, 1, '01.01.2013')"));
  db_.Execute(
      Call("p_set_oil_request(1100003, 9, 1, 1, 1, 1, '01.01.2013', '01.01.2013', 1, 1, 1, '1')"));
  db_.Execute(Call("p_set_ch_holder_request(1100004, 'Новое имя', 9, 1, '1', '01.01.2013', 0)"));
  db_.Execute(Call("p_set_lost_card_request(1100005, 'Потеряна', 9, 1, '1', '01.01.2013', 0)"));
  struct Case {
    const char* cursor;
    const char* id;
  };
  for (const Case& c : std::vector<Case>{{"p_get_confirm_dr_request(9, 1)", "1100001"},
                                         {"p_get_confirm_dd_request(9, 1)", "1100002"},
                                         {"p_get_confirm_oil_request(9, 1)", "1100003"},
                                         {"p_get_conf_ch_holder_request(9, 1)", "1100004"},
                                         {"p_get_conf_lost_card_request(9, 1)", "1100005"}}) {
    SCOPED_TRACE(c.cursor);
    Rows rows = db_.FetchCursor(c.cursor);
    // Calling back() on an empty vector is undefined, so an empty cursor has to stop the test
    // here.
    ASSERT_FALSE(rows.rows.empty());
    // Only the first column of the last row is compared, so other rows listed for the same client
    // do no harm.
    EXPECT_EQ(rows.rows.back()[0], Value(c.id));  // received last, listed last
  }
}

// Two changes are made because the state in the sample data is not known here. The first sets 7
// whatever was there, so the second must record 7 before and 8 after.
TEST_F(PackageIntakeTest, ClientStateChangesKeepTheStateBefore) {
  // The 2 selected here is also passed as the fourth argument of the call and comes back as Type
  // in the confirmation.
  const std::string client = "SELECT min(cln_id) FROM halvex_client WHERE source = 2";
  const std::string id = db_.Scalar(client);
  db_.Execute(Call("p_set_client_state(15, 1, " + id + ", 2, 7)"));
  db_.Execute(Call("p_set_client_state(15, 1, " + id + ", 2, 8)"));
  EXPECT_EQ(db_.Scalar("SELECT cln_state FROM halvex_client WHERE cln_id = " + id), "8");
  // Both calls concern the same client, so the highest row_id is what picks the second change.
  Rows change = db_.Query(
      "SELECT before_state, after_state FROM halvex_client_state_change"
      " WHERE cln_id = " +
      id + " ORDER BY row_id DESC LIMIT 1");
  // at(0) throws on an empty result, which fails the test instead of reading past the end.
  EXPECT_EQ(change.rows.at(0), (std::vector<Value>{"7", "8"}));
  // The Tesvar confirmation list sends it back, last.
  Rows confirm = db_.FetchCursor("p_get_tesvar_client_list_confirm(0)");
  ASSERT_FALSE(confirm.rows.empty());
  // The list returns each change as one piece of XML text. The comparison is exact, so element
  // order and the lack of whitespace between elements count too.
  EXPECT_EQ(*confirm.rows.back()[0],
            "<Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" + id +
                "</ID><Type>2</Type><Before_State>7</Before_State><After_State>8</After_State>"
                "</Client>");
}

// Both the amount and the date differ in the second call, so a partial update would show. The row
// count comes first: two rows would mean the repeat was added beside the original.
TEST_F(PackageIntakeTest, ARequestSentAgainReplacesTheStoredOne) {
  db_.Execute(Call("p_set_dr_request(1200001, 5, 1, 1, 1, 12.5, '01.01.2013')"));
  db_.Execute(Call("p_set_dr_request(1200001, 5, 1, 1, 1, 13, '02.01.2013')"));
  Rows rows = db_.Query(
      "SELECT amount, date_of_text FROM halvex_web_dr_request WHERE dr_request_id = 1200001");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0], (std::vector<Value>{"13.0000", "02.01.2013"}));
}

// Pairs a call with the exact SQLSTATE it must raise, so a failure for some other reason, such as
// a missing function, does not pass as a refusal.
struct RefusalCase {
  std::string call;
  std::string sqlstate;
  std::string stored_query;  // must count 0 after the refusal
};

TEST_F(PackageIntakeTest, RecordsThatCannotBeStoredRaiseAnError) {
  // 22007 means the text does not have a date's form and 22008 that it does but names no real
  // date, as with 31.02.2012 or month 13. PostgreSQL's own timestamp input accepts the word
  // tomorrow, so that case shows the procedures are stricter than a plain cast. 22P02 is text that
  // is not a number, the empty string included.
  const std::vector<RefusalCase> cases = {
      {"p_set_dd_request(1300001, 5, 1, 1, 1, 1, 'tomorrow')", "22007",
       "SELECT count(*) FROM halvex_web_dd_request WHERE dd_request_id = 1300001"},
      {"p_set_dr_request(1300002, 5, 1, 1, 1, 1, '31.02.2012')", "22008",
       "SELECT count(*) FROM halvex_web_dr_request WHERE dr_request_id = 1300002"},
      {"p_set_oil_request(1300003, 5, 1, 1, 1, 1, '01.01.2012', '12.06', 1, 1, 1, '1')", "22007",
       "SELECT count(*) FROM halvex_web_oil_request WHERE oil_request_id = 1300003"},
      {"p_set_ch_holder_request(1300004, 'x', 5, 1, '1', '2012-13-01')", "22008",
       "SELECT count(*) FROM halvex_ch_holder_request WHERE ch_card_holder_req_id = 1300004"},
      {"p_set_lost_card_request(1300005, 'x', 5, 1, '1', '25:00 01.01.2012', 0)", "22007",
       "SELECT count(*) FROM halvex_lost_card_request WHERE lost_card_req_id = 1300005"},
      {"p_set_confirm_pos_price_list('abc', '1', '1', '1')", "22P02",
       "SELECT count(*) FROM halvex_pos_price_confirm"},
      {"p_set_confirm_pos_price_list('1', '1', '', '1')", "22P02",
       "SELECT count(*) FROM halvex_pos_price_confirm"},
  };
  // The price confirmation cases count the whole table, having no request id to filter by, so rows
  // left by earlier tests must go first.
  db_.Execute("DELETE FROM halvex_pos_price_confirm");
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.call);
    auto error = db_.Failure(Call(c.call));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->sqlstate, c.sqlstate) << error->message;
    // Asked in a separate statement after the error, so it sees what was really kept.
    EXPECT_EQ(db_.Scalar(c.stored_query), "0");
  }
}

// Unlike the fail switches, this one gives a normal result of -1 and raises no error, so the
// caller has to look at the number.
TEST_F(PackageIntakeTest, LostCardResultSwitchAnswersMinusOneAndStoresNothing) {
  db_.Execute("INSERT INTO halvex_test_switch VALUES ('lost_card_result', '-1')");
  EXPECT_EQ(db_.Scalar(Call("p_set_lost_card_request(1400001, 'x', 5, 1, '1', '', 1)")), "-1");
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM halvex_lost_card_request"
                       " WHERE lost_card_req_id = 1400001"),
            "0");
  db_.Execute("DELETE FROM halvex_test_switch");
  // Repeats the call with the same id once the switch is gone. The answer 0 and the single row
  // show that the switch alone caused the -1.
  EXPECT_EQ(db_.Scalar(Call("p_set_lost_card_request(1400001, 'x', 5, 1, '1', '', 1)")), "0");
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM halvex_lost_card_request"
                       " WHERE lost_card_req_id = 1400001"),
            "1");
}

// The member and key form one switch row; the two calls show which argument the key is matched
// against.
struct SwitchCase {
  std::string member;
  std::string key;
  std::string refused;   // the call with the key
  std::string accepted;  // a call with another key; empty when every call is refused
};

TEST_F(PackageIntakeTest, FailSwitchRefusesTheNamedRecordOnly) {
  const std::string trn = db_.Scalar("SELECT min(trn_guid) FROM halvex_trn");
  // The key is not always the first argument: p_set_client_state matches its third and
  // p_get_trn_list its second, where 8 is refused and 7 accepted. A key of * refuses whatever the
  // arguments are. Confirming ids such as 17 or G1 must raise no error without a switch, whether
  // or not such a request exists.
  const std::vector<SwitchCase> cases = {
      {"p_set_client_state", "11", "p_set_client_state(15, 1, 11, 1, 1)",
       "p_set_client_state(15, 1, 12, 1, 1)"},
      {"p_set_trn_state", trn, "p_set_trn_state('" + trn + "', 1)", "p_set_trn_state('OTHER', 1)"},
      {"p_set_dr_request", "1500001", "p_set_dr_request(1500001, 5, 1, 1, 1, 1, '')",
       "p_set_dr_request(1500002, 5, 1, 1, 1, 1, '')"},
      // The card number matches too, whatever scale the number comes with.
      {"p_set_dr_request", "555555555555",
       "p_set_dr_request(1500003, 5, 1, 555555555555.0, 1, 1, '')",
       "p_set_dr_request(1500004, 5, 1, 555555555556, 1, 1, '')"},
      {"p_set_dd_request", "1500005", "p_set_dd_request(1500005, 5, 1, 1, 1, 1, '')",
       "p_set_dd_request(1500006, 5, 1, 1, 1, 1, '')"},
      {"p_set_oil_request", "1500007",
       "p_set_oil_request(1500007, 5, 1, 1, 1, 1, '01.01.2013', '01.01.2013', 1, 1, 1, '1')",
       "p_set_oil_request(1500008, 5, 1, 1, 1, 1, '01.01.2013', '01.01.2013', 1, 1, 1, '1')"},
      {"p_set_confirm_dr_request", "17", "p_set_confirm_dr_request(17)",
       "p_set_confirm_dr_request(18)"},
      {"p_set_confirm_dd_request", "17", "p_set_confirm_dd_request(17)",
       "p_set_confirm_dd_request(18)"},
      {"p_set_confirm_oil_request", "17", "p_set_confirm_oil_request(17)",
       "p_set_confirm_oil_request(18)"},
      {"p_set_confirm_ondrak", "G1", "p_set_confirm_ondrak('G1', '1')",
       "p_set_confirm_ondrak('G2', '1')"},
      {"p_set_ch_holder_request", "1500009",
       "p_set_ch_holder_request(1500009, 'x', 5, 1, '1', '', 1)",
       "p_set_ch_holder_request(1500010, 'x', 5, 1, '1', '', 1)"},
      {"p_set_ch_holder_request", "777777777777",
       "p_set_ch_holder_request(1500011, 'x', 5, 1, '777777777777', '', 1)",
       "p_set_ch_holder_request(1500012, 'x', 5, 1, '777777777778', '', 1)"},
      {"p_set_lost_card_request", "1500013",
       "p_set_lost_card_request(1500013, 'x', 5, 1, '1', '', 1)",
       "p_set_lost_card_request(1500014, 'x', 5, 1, '1', '', 1)"},
      {"p_set_confirm_pos_price_list", "3", "p_set_confirm_pos_price_list('3', '1', '1', '1')",
       "p_set_confirm_pos_price_list('4', '1', '1', '1')"},
      {"p_set_dr_request", "*", "p_set_dr_request(1500015, 5, 1, 1, 1, 1, '')", ""},
      // Reading procedures fail before their cursor opens.
      {"p_get_card_list", "5", "p_get_card_list(5, 1)", "p_get_card_list(6, 1)"},
      {"p_get_trn_list", "8", "p_get_trn_list(7, 8, 1, NULL, '')",
       "p_get_trn_list(7, 7, 1, NULL, '')"},
      {"p_get_pos_list", "*", "p_get_pos_list()", ""},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.refused);
    db_.Execute("INSERT INTO halvex_test_switch VALUES (" + Literal(c.member) + ", " +
                Literal(c.key) + ")");
    auto error = db_.Failure(Call(c.refused));
    ASSERT_TRUE(error.has_value());
    // P0001 is the code of a plain RAISE in PL/pgSQL. Other raised errors can share it, so the
    // message text is checked as well.
    EXPECT_EQ(error->sqlstate, "P0001");
    EXPECT_NE(error->message.find("refused by a test switch"), std::string::npos) << error->message;
    if (!c.accepted.empty()) {
      // Runs while the switch is still set, which proves that it is limited to its key.
      EXPECT_FALSE(db_.Failure(Call(c.accepted)).has_value());
    }
    // Must come before the repeat below, which expects the refused call to succeed, and before the
    // next case, so that only one switch is set at a time.
    db_.Execute("DELETE FROM halvex_test_switch");
    EXPECT_FALSE(db_.Failure(Call(c.refused)).has_value());
  }
}

}  // namespace
}  // namespace halvex::testing
