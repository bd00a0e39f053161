// The two remote functions against the running service and the real database: what is
// stored, what is answered, what is written, and how calls share the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/settings.h"
#include "http_intake_service/remote_request_functions.h"
#include "tests/fixtures/wire_relay.h"
#include "tests/http_intake_service/intake_fixture.h"

namespace halvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test finds the service started and leaves it stopped. A test that needs other settings
// stops it, writes them and starts it again.
class RequestFunctionsTest : public IntakeServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  // Runs also after a test that has already stopped the service itself, so a second stop must
  // report success too.
  void TearDown() override { Stop(); }

  // Texts of the lines from the last "Start process" line on.
  std::vector<std::string> LinesOfLastCall() const {
    std::vector<std::string> texts = JournalTexts();
    // The search runs backwards, so the lines of earlier calls in the same journal are left out.
    auto it = std::find_if(texts.rbegin(), texts.rend(),
                           [](const std::string& t) { return t.rfind("Start process", 0) == 0; });
    if (it == texts.rend()) return {};
    // base() of a reverse iterator points one past the element found, so one step back is the
    // "Start process" line itself. The check above keeps that step from leaving the vector when
    // there is no such line.
    return std::vector<std::string>(it.base() - 1, texts.end());
  }
};

// Runs each case through the same client and compares the answer, the stored ids and the journal
// lines, because the three can differ for one call.
TEST_F(RequestFunctionsTest, LostCardCalls) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;  // VALUES of halvex_test_switch
    std::vector<RequestRow> rows;
    std::vector<int32_t> answer;
    std::vector<int32_t> stored;
    std::vector<std::string> lines;  // the call's lines, in order
  };
  // The id is text that is no number, so the failure comes while the row is being read, before the
  // procedure could store it.
  RequestRow unreadable = Row(103, "100000000003");
  unreadable.request_id = rc::Value::Text("one hundred and three");
  // A row refused by the procedure only drops out of the answer: 21, 22, 23 gives 21, 23. A row
  // that cannot be read ends the whole call: the first id in the answer is replaced by -1, so 101,
  // 102 becomes -1, 102, though both rows stay stored. Where the package does not support lost
  // cards, id 31 is answered although nothing is stored.
  const std::vector<Case> cases = {
      {"empty data set",
       {},
       {},
       {},
       {},
       {"Start process lost card request", "Lost card requests count = 0",
        "Finish process lost card request"}},
      {"all rows stored",
       {},
       {Row(11, "100000000011", "lost in tram"), Row(12, "100000000012")},
       {11, 12},
       {11, 12},
       {"Start process lost card request", "Lost card requests count = 2",
        "LostCard request ID = 11 inserted", "LostCard request ID = 12 inserted",
        "Finish process lost card request"}},
      {"the second row fails in the procedure",
       {"('p_set_lost_card_request', '22')"},
       {Row(21, "100000000021"), Row(22, "100000000022"), Row(23, "100000000023")},
       {21, 23},
       {21, 23},
       {"Start process lost card request", "Lost card requests count = 3",
        "LostCard request ID = 21 inserted",
        "Error while insert LostCard request: P0001: "
        "HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST: "
        "record 22 refused by a test switch",
        "LostCard request ID = 23 inserted", "Finish process lost card request"}},
      {"a field of the third row cannot be read",
       {},
       {Row(101, "100000000001"), Row(102, "100000000002"), unreadable},
       {-1, 102},
       {101, 102},
       {}},
      {"the package does not support lost cards",
       {"('lost_card_result', '-1')"},
       {Row(31, "100000000031")},
       {31},
       {},
       {"Start process lost card request", "Lost card requests count = 1",
        "LostCard requests are not supported", "Finish process lost card request"}},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches and rows of the previous case would change this one, so both tables are emptied
    // first.
    Sql(std::string("DELETE FROM ") + kTestSchema + ".halvex_test_switch; DELETE FROM " +
        kTestSchema + ".halvex_lost_card_request");
    for (const std::string& values : c.switches) {
      Sql(std::string("INSERT INTO ") + kTestSchema + ".halvex_test_switch VALUES " + values);
    }
    rc::Value answer = CallWithRows(*client, "ReceiveLostCardRequest", c.rows);
    EXPECT_THAT(Ints(answer), ElementsAreArray(c.answer));
    EXPECT_THAT(StoredLostCardIds(), ElementsAreArray(c.stored));
    // An empty list means the lines are not compared. That is the case of the unreadable field,
    // whose error line is looked at after the loop.
    if (!c.lines.empty()) {
      EXPECT_THAT(LinesOfLastCall(), ElementsAreArray(c.lines));
    }
  }
  // The failure of the whole call names the field that could not be read.
  std::vector<std::string> texts = JournalTexts();
  // Only the unreadable row makes a call fail as a whole, so the first line with this beginning
  // belongs to that case.
  auto error = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Error in process lost card request: ", 0) == 0;
  });
  ASSERT_NE(error, texts.end());
  EXPECT_THAT(*error, HasSubstr("RequestID"));
}

// Follows the values from the client into the table columns, for complete rows, for a row with
// nothing but an id, and for values sent in another type.
TEST_F(RequestFunctionsTest, StoredRowsCarryEveryFieldAsSent) {
  auto client = NewClient();
  RequestRow lost = Row(41, "123456789012", "утерян в трамвае", "05.03.2024 10:15:00");
  RequestRow holder = Row(42, "123456789013", "Иванова Мария", "2024-03-06");
  // Fields the web side leaves out read as 0 and empty text.
  RequestRow sparse;
  sparse.request_id = rc::Value::Integer(43);
  // Numbers may come as text, texts as 8-bit strings.
  RequestRow as_text = Row(44, "");
  // Replaces the 5044 that Row derived from the id, so a stored 7001 can only come from the text.
  as_text.client_id = rc::Value::Text("7001");
  as_text.card_number = rc::Value::String8FromUtf8("123456789014");

  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {lost, sparse, as_text})),
              ElementsAre(41, 43, 44));
  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveChangeHolderRequest", {holder})), ElementsAre(42));

  const std::string lost_table = std::string(kTestSchema) + ".halvex_lost_card_request";
  // The 5041 comes from Row, which adds 5000 to the request id. send_state is no field of the
  // request, yet a new row must hold 1 in it.
  EXPECT_EQ(SqlValue("SELECT concat_ws('|', lost_comment, client_id, client_type, card_number, "
                     "date_create_text, send_state) FROM " +
                     lost_table + " WHERE lost_card_req_id = 41"),
            "утерян в трамвае|5041|2|123456789012|05.03.2024 10:15:00|1");
  // concat_ws leaves out NULL arguments together with their separator. The full number of bars
  // therefore proves that the missing texts were stored as empty text and not as NULL.
  EXPECT_EQ(SqlValue("SELECT concat_ws('|', lost_comment, client_id, client_type, card_number, "
                     "date_create_text, send_state) FROM " +
                     lost_table + " WHERE lost_card_req_id = 43"),
            "|0|0|||1");
  EXPECT_EQ(SqlValue("SELECT concat_ws('|', client_id, card_number) FROM " + lost_table +
                     " WHERE lost_card_req_id = 44"),
            "7001|123456789014");
  // The date of this row is written year first, unlike that of row 41, and both come back
  // unchanged: the date is kept as the text that was sent.
  EXPECT_EQ(SqlValue(std::string("SELECT concat_ws('|', card_holder_name, client_id, "
                                 "client_type, card_number, date_create_text, send_state) FROM ") +
                     kTestSchema + ".halvex_ch_holder_request WHERE ch_card_holder_req_id = 42"),
            "Иванова Мария|5042|2|123456789013|2024-03-06|1");
}

TEST_F(RequestFunctionsTest, ChangeHolderRowThatFailsIsSkipped) {
  // The switch makes the procedure refuse the row with id 51 only, so row 52 shows that the loop
  // goes on after a failure. P0001 in the expected line is the PostgreSQL code of a raised
  // exception.
  Sql(std::string("INSERT INTO ") + kTestSchema +
      ".halvex_test_switch VALUES ('p_set_ch_holder_request', '51')");
  auto client = NewClient();
  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveChangeHolderRequest",
                                {Row(51, "200000000051"), Row(52, "200000000052")})),
              ElementsAre(52));
  EXPECT_THAT(StoredChangeHolderIds(), ElementsAre(52));
  EXPECT_TRUE(
      JournalHas("Error while insert change holder request: P0001: "
                 "HALVEX_EXPORT_OUT_PACK.P_SET_CH_HOLDER_REQUEST: "
                 "record 51 refused by a test switch"));
}

TEST_F(RequestFunctionsTest, AnUnreachableDatabaseAnswersMinusOneAndTheNextCallWorks) {
  // The settings are read at start: a wrong password needs a new start.
  Stop();
  SetAccountSetting(kDBPassword, "not-the-password");
  // The start must succeed even with the wrong password; the failure shows only when a call needs
  // the database.
  ASSERT_NO_FATAL_FAILURE(Start());
  auto client = NewClient();
  for (const char* function : {"ReceiveLostCardRequest", "ReceiveChangeHolderRequest"}) {
    SCOPED_TRACE(function);
    // Two rows are sent but a single -1 comes back, because the call fails as a whole before any
    // row has an id to answer.
    EXPECT_THAT(Ints(CallWithRows(*client, function, {Row(61, "1"), Row(62, "2")})),
                ElementsAre(-1));
  }
  EXPECT_THAT(StoredLostCardIds(), IsEmpty());
  EXPECT_THAT(StoredChangeHolderIds(), IsEmpty());
  // The loop ends with the change-holder function, so these are the lines of that call. The finish
  // line is written even though the call failed.
  std::vector<std::string> lines = LinesOfLastCall();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Change holder requests count = 2");
  EXPECT_THAT(lines[2], HasSubstr("Error in process change holder request: "));
  EXPECT_EQ(lines[3], "Finish process change holder request");

  Stop();
  SetAccountSetting(kDBPassword, cluster_.password());
  ASSERT_NO_FATAL_FAILURE(Start());
  // The same rows of settings and a new start are enough to recover; nothing of the failed session
  // may stand in the way.
  auto again = NewClient();
  EXPECT_THAT(Ints(CallWithRows(*again, "ReceiveLostCardRequest", {Row(63, "3")})),
              ElementsAre(63));
}

// Each row is its own transaction, and it costs one round trip to the database: a call of 30
// rows waits on the database 20 times more than one of 10.
TEST_F(RequestFunctionsTest, EachRowCostsOneRoundTrip) {
  Stop();
  // The relay stands between the service and the server and counts what passes. The service
  // reaches it through the RELAYED section of the file written below, whose name is given as the
  // server name.
  WireRelay relay(cluster_.port());
  TempDir homes;
  WriteFileBytes(homes.File("relayed.conf"),
                 "[RELAYED]\nhost=127.0.0.1\nport=" + std::to_string(relay.port()) +
                     "\ndbname=" + cluster_.database() + "\n");
  // The variable outlives this test because it belongs to the process, which is why it is removed
  // at the end.
  setenv("HALVEX_PG_HOMES", homes.File("relayed.conf").c_str(), 1);
  SetSetting(kOraHome, 1);
  SetSetting(kServerName, "RELAYED");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto client = NewClient();
  // Request ids run upward from first, and each row uses its id as card number, so no two
  // neighbouring rows share a card.
  auto rows = [](int first, int count) {
    std::vector<RequestRow> list;
    for (int id = first; id < first + count; ++id) list.push_back(Row(id, std::to_string(id)));
    return list;
  };
  // Logging in costs round trips of its own, so one row is sent before the counting begins.
  CallWithRows(*client, "ReceiveLostCardRequest", rows(1, 1));  // the session's first login
  relay.Reset();
  EXPECT_EQ(Ints(CallWithRows(*client, "ReceiveLostCardRequest", rows(100, 10))).size(), 10u);
  const int ten = relay.round_trips();
  relay.Reset();
  EXPECT_EQ(Ints(CallWithRows(*client, "ReceiveLostCardRequest", rows(200, 30))).size(), 30u);
  // Taking the difference removes whatever a call costs regardless of its rows: with a fixed cost
  // f, (f + 30) - (f + 10) is 20.
  EXPECT_EQ(relay.round_trips() - ten, 20);
  // A savepoint for each row would be one more statement to send, so none may appear.
  EXPECT_EQ(relay.Count("SAVEPOINT"), 0);
  // The relay is a local object and is gone before TearDown runs, so the service is stopped while
  // its connection still has the relay behind it.
  Stop();
  unsetenv("HALVEX_PG_HOMES");
}

TEST_F(RequestFunctionsTest, AFailedCallLeavesNoSessionBehind) {
  // The third row cannot be read; the call after it must find a fresh session, also when the
  // server dropped the old connection meanwhile.
  RequestRow unreadable = Row(73, "3");
  unreadable.client_type = rc::Value::Text("x");
  auto client = NewClient();
  // 71 was stored, but its place in the answer is taken by the -1 of the failed call.
  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest",
                                {Row(71, "1"), Row(72, "2"), unreadable})),
              ElementsAre(-1, 72));
  // Ends every session of this user except the one that runs the statement, which would otherwise
  // cut itself off.
  Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + cluster_.user() +
      "' AND pid <> pg_backend_pid()");
  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(74, "4")})),
              ElementsAre(74));
  // Rows 71 and 72 survive the failure of their call, since each row had been committed on its
  // own.
  EXPECT_THAT(StoredLostCardIds(), ElementsAre(71, 72, 74));
}

TEST_F(RequestFunctionsTest, ASchemaSettingThatIsNoPlainNameRunsNoSql) {
  // One text names the table bare and the other with its schema, so a DROP that ran would hit the
  // table whether or not the schema is on the search path.
  for (const char* schema : {"vastron5; DROP TABLE halvex_test_switch; --",
                             "vastron5; DROP TABLE vastron5.halvex_test_switch; --"}) {
    SCOPED_TRACE(schema);
    // The schema is a setting, so each value needs a stop and a new start.
    Stop();
    SetSetting(kShema, schema);
    ASSERT_NO_FATAL_FAILURE(Start());
    auto client = NewClient();
    // The row cannot be stored; the call goes on and answers without it.
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(1, "1")})), IsEmpty());
    // The query itself would fail if the table had been dropped. The count is 0 because the
    // fixture emptied the table.
    EXPECT_EQ(SqlValue(std::string("SELECT count(*) FROM ") + kTestSchema + ".halvex_test_switch"),
              "0");
    EXPECT_THAT(StoredLostCardIds(), IsEmpty());
    std::vector<std::string> lines = LinesOfLastCall();
    ASSERT_EQ(lines.size(), 4u);
    // The error is that of a row, not of the call, which is why the answer above is empty instead
    // of -1.
    EXPECT_THAT(lines[2], HasSubstr("Error while insert LostCard request: The "));
  }
}

TEST_F(RequestFunctionsTest, ACallWithoutADataSetIsRefusedAndStoresNothing) {
  auto client = NewClient();
  struct Case {
    const char* name;
    // nullopt leaves the parameter out of the call altogether, while a null Value sends it without
    // content; both must be refused.
    std::optional<rc::Value> data;
  };
  const Case cases[] = {{"no data", std::nullopt},
                        {"data is a number", rc::Value::Integer(5)},
                        {"data is null", rc::Value::Null()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* function : {"ReceiveLostCardRequest", "ReceiveChangeHolderRequest"}) {
      rc::Record params;
      if (c.data) params.Set("data", *c.data);
      try {
        client->Call(function, params);
        // Reached only when the call returned normally. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << function << " answered without data";
      } catch (const rc::RemoteError& e) {
        EXPECT_EQ(std::string(e.what()), kMissingDataMessage);
      }
      std::vector<std::string> lines = LinesOfLastCall();
      // The refusal comes after the start line but before the rows are counted, and no finish line
      // follows.
      ASSERT_EQ(lines.size(), 1u);  // the start line only
    }
  }
  EXPECT_THAT(StoredLostCardIds(), IsEmpty());
  EXPECT_THAT(StoredChangeHolderIds(), IsEmpty());
}

// A row is followed by a pause when its card equals the card before it. For A, A, A, B the pauses
// come after the second and third rows. The first row is compared with empty text, so an empty
// card pauses at once, and this must hold even though the previous call ended with card B.
TEST_F(RequestFunctionsTest, EqualConsecutiveCardNumbersPauseASecond) {
  struct Case {
    std::vector<std::string> cards;
    std::vector<bool> pause_after;  // per row
  };
  const Case cases[] = {
      {{"A", "A", "A", "B"}, {false, true, true, false}},
      {{"", "C"}, {true, false}},
  };
  auto client = NewClient();
  // The ids run on through the cases, 81 to 84 and then 85 to 86, so the journal lines of one case
  // cannot be taken for those of the other.
  int32_t id = 80;
  for (const Case& c : cases) {
    std::vector<RequestRow> rows;
    std::vector<int32_t> ids;
    for (const std::string& card : c.cards) {
      rows.push_back(Row(++id, card));
      ids.push_back(id);
    }
    SCOPED_TRACE(::testing::PrintToString(c.cards));
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveChangeHolderRequest", rows)),
                ElementsAreArray(ids));
    // The times of the rows' lines and of the finish line.
    std::vector<int64_t> times;
    for (const JournalLine& line : JournalLines()) {
      for (int32_t row_id : ids) {
        if (line.text == "Change holder request ID = " + std::to_string(row_id) + " inserted") {
          times.push_back(line.ms);
        }
      }
      if (line.text == "Finish process change holder request") {
        // The finish line counts only once all the rows of this case have been seen. In the second
        // case the finish line of the first is met while times is still empty, and is passed over.
        if (times.size() == ids.size()) times.push_back(line.ms);
      }
    }
    ASSERT_EQ(times.size(), ids.size() + 1);
    for (size_t i = 0; i < ids.size(); ++i) {
      // The pause lies between the line of row i and the next line, and for the last row that next
      // line is the finish line.
      int64_t gap = times[i + 1] - times[i];
      if (gap < 0) gap += 24 * 3600 * 1000;  // across midnight
      if (c.pause_after[i]) {
        // The limits leave a band between 900 and 990 ms that fits neither outcome, so a slow
        // insert is not taken for a pause.
        EXPECT_GE(gap, 990) << "after row " << i;
      } else {
        EXPECT_LT(gap, 900) << "after row " << i;
      }
    }
  }
}

// Rows 91 and 92 share a card, so the first call pauses after 92, and the second call is sent into
// that pause.
TEST_F(RequestFunctionsTest, TwoCallsAtOnceStoreTheirRowsOneCallAfterTheOther) {
  auto first = NewClient();
  auto second = NewClient();
  // The first call holds the database for a second after its second row.
  auto first_call = std::async(std::launch::async, [&] {
    return Ints(CallWithRows(*first, "ReceiveChangeHolderRequest",
                             {Row(91, "A"), Row(92, "A"), Row(93, "B")}));
  });
  // Once this line is written, 93 is still a second away, which gives the second call time to
  // begin.
  ASSERT_TRUE(WaitForJournal("Change holder request ID = 92 inserted"));
  std::vector<int32_t> second_answer =
      Ints(CallWithRows(*second, "ReceiveChangeHolderRequest", {Row(94, "C"), Row(95, "D")}));
  EXPECT_THAT(first_call.get(), ElementsAre(91, 92, 93));
  EXPECT_THAT(second_answer, ElementsAre(94, 95));
  // Had the calls shared the database row by row, 94 would have been stored during the pause,
  // before 93.
  EXPECT_THAT(StoredChangeHolderIds(), ElementsAre(91, 92, 93, 94, 95));

  // The second call had begun while the first held the database.
  std::vector<std::string> texts = JournalTexts();
  // Only the second call has two rows, so this count line identifies it.
  auto second_start = std::find(texts.begin(), texts.end(), "Change holder requests count = 2");
  auto first_row3 = std::find(texts.begin(), texts.end(), "Change holder request ID = 93 inserted");
  ASSERT_NE(second_start, texts.end());
  EXPECT_LT(second_start, first_row3);
}

// The refusal comes before the remote function is entered: the client gets an error status, no row
// is stored and not even the start line is written.
TEST_F(RequestFunctionsTest, AClientWithAnotherSecureKeyIsRefused) {
  auto stranger = NewClient("another key");
  try {
    CallWithRows(*stranger, "ReceiveLostCardRequest", {Row(99, "1")});
    ADD_FAILURE() << "the call went through";
  } catch (const rc::ClientError& e) {
    EXPECT_EQ(e.status(), 417);
  }
  EXPECT_THAT(StoredLostCardIds(), IsEmpty());
  EXPECT_FALSE(JournalHas("Start process lost card request"));
}

}  // namespace
}  // namespace halvex::testing
