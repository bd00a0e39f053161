// Every container of the intake document stored through its procedure, with its fields, and
// the journal lines it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/intake_document/intake_fixture.h"

namespace halvex::testing {
namespace {

// One container with what it must leave behind. The test puts the body under the document root,
// calls the intake and compares both the stored rows and the journal. A new case needs a table
// that the fixture's constructor empties, or rows left by earlier tests would appear in the
// result.
struct ContainerCase {
  const char* name;
  // The bodies also carry variants the intake has to accept: spaces around element text, unknown
  // elements such as Note and Other that are passed over, and a comma as decimal separator, so
  // that both 12.50 and 12,50 are stored as 12.5000. In the confirmations the number is part of
  // the element name: DR77 gives 77, while D77 gives 7, because two characters are dropped
  // whatever they are. RCL-3 likewise loses three and gives -3.
  const char* body;
  const char* table;
  // An SQL select list, pasted as it stands into the query built by Rows. Its order must match the
  // order of the values in rows.
  const char* columns;
  // The text Rows returns: values joined by "|", rows by ";" in order of row_id. A NULL leaves no
  // trace, not even a separator, while an empty text keeps its separator. The second DRReqs item
  // has no Date_of, so its row ends in "12.5000|": the bar stands before the empty date_of_text,
  // and the NULL date_of is skipped.
  const char* rows;
  // Only what stands between "StreamData loaded" and the closing separator. For TRNs the
  // completion line comes once for each group that holds transactions, so the groups of types 2
  // and 1 give two such lines, and the empty group of type 5 gives none.
  std::vector<std::string> lines;  // the verbose lines of the container, in order
};

// In the order in which the intake calls the procedures.
const ContainerCase kContainerCases[] = {
    {"ClientList",
     "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
     "<Type>2</Type><Before_State>1</Before_State><After_State>3</After_State></Client>"
     "<Note>skipped</Note>"
     "<Client>\n  <EmitentID> 15 </EmitentID>\n  <FilialNum>2</FilialNum>\n  <ID>8</ID>\n"
     "  <Type>1</Type>\n  <Before_State>0</Before_State>\n  <After_State>1</After_State>\n"
     "</Client></ClientList>",
     "halvex_client_state_change",
     "emitent, filial, cln_id, cln_type, after_state",
     "15|1|7|2|3;15|2|8|1|1",
     {"ClientList updated"}},
    {"TRNs",
     "<TRNs><TrnGroup Type=\"2\"><Trn>G-1</Trn><Trn>G-2</Trn><Trn>G-3</Trn></TrnGroup>"
     "<Other Type=\"9\"><Trn>G-9</Trn></Other><TrnGroup Type=\"1\">G-4</TrnGroup>"
     "<TrnGroup Type=\"5\"/></TRNs>",
     "halvex_trn_confirm",
     "trn_guid, clnt_type",
     "G-1|2;G-2|2;G-3|2;G-4|1",
     {"P_TRN_GUID = G-1", "P_CLNT_TYPE = 2", "P_TRN_GUID = G-2", "P_CLNT_TYPE = 2",
      "P_TRN_GUID = G-3", "P_CLNT_TYPE = 2", "Transactions confirmation completed",
      "P_TRN_GUID = G-4", "P_CLNT_TYPE = 1", "Transactions confirmation completed"}},
    {"DRReqs",
     "<DRReqs><DR DR_Request_ID=\"17\" Client_ID=\"5\" Client_Type=\"2\" "
     "Card_Number=\"123456789012\" Service_ID=\"3\" Amount=\"12.50\" Date_of=\"14.06.2012\"/>"
     "<DR DR_Request_ID=\"18\" Client_ID=\"6\" Client_Type=\"1\" Card_Number=\"7,0\" "
     "Service_ID=\"4\" Amount=\"12,50\"/></DRReqs>",
     "halvex_web_dr_request",
     "dr_request_id, client_id, client_type, card_number, service_id, amount, date_of_text, "
     "date_of",
     "17|5|2|123456789012|3|12.5000|14.06.2012|2012-06-14 00:00:00;18|6|1|7|4|12.5000|",
     {"DR requests count=2", "DR requests inserted"}},
    {"ConfDRReqs",
     "<ConfDRReqs><DR77/><D77/></ConfDRReqs>",
     "halvex_request_confirm",
     "kind, request_id",
     "DR|77;DR|7",
     {"DR confirms count=2", "DR confirms inserted"}},
    {"DDReqs",
     "<DDReqs><DD DD_Request_ID=\"21\" Client_ID=\"5\" Client_Type=\"2\" "
     "Card_Number=\"999999999999999\" Service_ID=\"3\" Amount=\"0.125\" "
     "Date_of=\"2012-06-14 15:46\"/></DDReqs>",
     "halvex_web_dd_request",
     "dd_request_id, client_id, client_type, card_number, service_id, amount, date_of",
     "21|5|2|999999999999999|3|0.1250|2012-06-14 15:46:00",
     {"DD requests count=1", "DD requests inserted"}},
    {"ConfDDReqs",
     "<ConfDDReqs><DD5/></ConfDDReqs>",
     "halvex_request_confirm",
     "kind, request_id",
     "DD|5",
     {"DD confirms count=1", "DD confirms inserted"}},
    {"RCLReqs",
     "<RCLReqs><RCL RCL_Request_ID=\"31\" Client_ID=\"5\" Client_Type=\"2\" "
     "Card_Number=\"123456789012\" Service_ID=\"3\" Amount=\"100,5\" Date_Begin=\"01.06.2012\" "
     "Date_of=\"14.06.2012\" Current_Limit_Amount=\"250.75\" Current_Limit_Type=\"1\" "
     "Current_Limit_Kind=\"2\" Current_Services=\"3;4\"/></RCLReqs>",
     "halvex_web_oil_request",
     "oil_request_id, client_id, client_type, card_number, service_id, amount, date_begin, "
     "date_of, current_limit, current_type, current_kind, current_services",
     "31|5|2|123456789012|3|100.5000|2012-06-01 00:00:00|2012-06-14 00:00:00|250.7500|1|2|3;4",
     {"RCL requests count=1", "RCL requests inserted"}},
    {"ConfRCLReqs",
     "<ConfRCLReqs><RCL12/><RCL-3/></ConfRCLReqs>",
     "halvex_request_confirm",
     "kind, request_id",
     "RCL|12;RCL|-3",
     {"RCL confirms count=2", "RCL confirms inserted"}},
    {"OndrakConf",
     "<OndrakConf><Trn trn_guid=\"ABC-1\" type=\"2\"/><Trn trn_guid=\"\" type=\"x\"/>"
     "</OndrakConf>",
     "halvex_ondrak_confirm",
     "trn_guid, clnt_type",
     "ABC-1|2;|x",
     {"Ondrak confirms count=2", "Ondrak confirms inserted"}},
    {"ChHolderReqs",
     "<ChHolderReqs><Req ChHolderReqID=\"4\" CardHolderName=\"Иванов Пётр\" Client_ID=\"9\" "
     "Client_Type=\"1\" Card_Number=\"1234567890123\" DateCreate=\"05.03.2024 10:15:00\"/>"
     "</ChHolderReqs>",
     "halvex_ch_holder_request",
     "ch_card_holder_req_id, card_holder_name, client_id, client_type, card_number, "
     "date_create_text, send_state",
     "4|Иванов Пётр|9|1|1234567890123|05.03.2024 10:15:00|0",
     {"ChHolder requests count=1", "ChHolder requests inserted"}},
    {"LostCardReqs",
     "<LostCardReqs><Req LostCardReqId=\"6\" LostComment=\"Утеряна &amp; &lt;заблокировать&gt;\" "
     "Client_ID=\"9\" Client_Type=\"2\" Card_Number=\"55,0\" DateCreate=\"06.03.2024\"/>"
     "</LostCardReqs>",
     "halvex_lost_card_request",
     "lost_card_req_id, lost_comment, client_id, client_type, card_number, date_create, "
     "send_state",
     "6|Утеряна & <заблокировать>|9|2|55|2024-03-06 00:00:00|0",
     {"LostCard requests count=1", "LostCard requests inserted"}},
    {"POSPrices",
     "<POSPrices><P POS_Number=\"101\" ServiceID=\"3\" TrmNumber=\"2\" PosPriceStatus=\"1\"/>"
     "<P POS_Number=\"102\" ServiceID=\"4\" TrmNumber=\"1\" PosPriceStatus=\"0\"/></POSPrices>",
     "halvex_pos_price_confirm",
     "pos_id, service_id, price_num, status",
     "101|3|2|1;102|4|1|0",
     {"Pos prices confirms count=2", "Pos prices confirms inserted"}},
};

// GoogleTest finds this overload through the namespace of its argument and prints the case name in
// failure messages; without it the struct would appear as raw bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

// Combines the database fixture with the parameter, so the package check and the emptying of the
// tables happen anew for each container.
class ContainerTest : public IntakeTest, public ::testing::WithParamInterface<ContainerCase> {};

// The container alone under the root (the others missing count as empty), in a document of
// each encoding.
TEST_P(ContainerTest, StoresEveryItemWithItsFields) {
  const ContainerCase& c = GetParam();
  // Both encodings must give the same rows. That matters most for the cases with Cyrillic text,
  // whose bytes differ between the two documents while the expected UTF-8 rows stay the same.
  for (bool cp1251 : {false, true}) {
    SCOPED_TRACE(cp1251 ? "windows-1251" : "UTF-8");
    // The fixture empties the tables only once per test. Without this delete and the clearing of
    // the journal, the second pass would find the rows and lines of the first as well.
    Sql(std::string("DELETE FROM ") + c.table);
    object_.journal_.clear();
    ASSERT_EQ(Call(cp1251 ? Cp1251Document(c.body) : Document(c.body)), rdrOk)
        << ::testing::PrintToString(object_.journal_);
    EXPECT_EQ(Rows(c.table, c.columns), c.rows);

    // The third line is not fixed by the test, so the actual one is copied into the expectation
    // and matches itself. The size check keeps the index in range; a journal that is too short
    // gets an empty text there and still fails the comparison, since at least five lines are
    // expected.
    std::vector<std::string> expected = {std::string(32, '-'), "HALVEX MERVO IN",
                                         object_.journal_.size() > 2 ? object_.journal_[2] : "",
                                         "StreamData loaded"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(std::string(32, '-'));
    EXPECT_EQ(object_.journal_, expected);
    // A successful intake closes its session. After a parse error it stays open, as
    // ItemFailureTest checks.
    EXPECT_FALSE(object_.session_.Connected());
  }
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, ::testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values that end the intake: nothing of the document is stored, not even the items before
// the failing one, and the line after the items is not written.
struct FailureCase {
  const char* name;
  const char* body;
  const char* table;
  const char* columns;
  // Searched for anywhere in the error line, so a case may give just the telling part, as 'DRX'
  // does, without repeating the full message.
  const char* error;         // part of the error line
  // This line would show that the container had been finished. Its absence proves that the intake
  // stopped inside the items.
  const char* missing_line;  // the line after the items, not written
};

// The first case puts the faulty item between two good ones: item 1 must not remain stored, and
// the message counts items from 1. The comment case shows that a comment node inside DRReqs is
// counted as an item too, so it becomes item 2 and fails for its missing attribute. Date_of is
// required in DDReqs but optional in DRReqs. A card number of 12.5 is refused, although 7,0 passes
// in the container cases, because only the comma is taken as decimal separator there.
const FailureCase kFailureCases[] = {
    {"DDReqsWithoutDate",
     "<DDReqs><DD DD_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" "
     "Service_ID=\"3\" Amount=\"1\" Date_of=\"01.01.2012\"/><DD DD_Request_ID=\"2\" "
     "Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" Service_ID=\"3\" Amount=\"1\"/>"
     "<DD DD_Request_ID=\"3\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" "
     "Service_ID=\"3\" Amount=\"1\" Date_of=\"01.01.2012\"/></DDReqs>",
     "halvex_web_dd_request", "dd_request_id", "DDReqs item 2: attribute \"Date_of\" is missing",
     "DD requests inserted"},
    {"DRReqsCardNumberWithDot",
     "<DRReqs><DR DR_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"12.5\" "
     "Service_ID=\"3\" Amount=\"1\"/></DRReqs>",
     "halvex_web_dr_request", "dr_request_id", "'12.5' is not a valid floating point value",
     "DR requests inserted"},
    {"DRReqsComment",
     "<DRReqs><DR DR_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" "
     "Service_ID=\"3\" Amount=\"1\"/><!-- a note --></DRReqs>",
     "halvex_web_dr_request", "dr_request_id",
     "DRReqs item 2: attribute \"DR_Request_ID\" is missing", "DR requests inserted"},
    {"ConfDRReqsNameWithoutNumber", "<ConfDRReqs><DR4/><DRX/><DR5/></ConfDRReqs>",
     "halvex_request_confirm", "request_id", "'DRX'", "DR confirms inserted"},
    {"ClientWithoutBeforeState",
     "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
     "<Type>2</Type><After_State>3</After_State></Client></ClientList>",
     "halvex_client_state_change", "cln_id",
     "ClientList item 1: element \"Before_State\" is missing", "ClientList updated"},
    {"ClientWithEmptyState",
     "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
     "<Type>2</Type><Before_State>1</Before_State><After_State/></Client></ClientList>",
     "halvex_client_state_change", "cln_id", "element \"After_State\": '' is not a valid",
     "ClientList updated"},
    {"TrnGroupWithoutType", "<TRNs><TrnGroup><Trn>G-1</Trn></TrnGroup></TRNs>",
     "halvex_trn_confirm", "trn_guid", "TRNs: attribute \"Type\" is missing",
     "Transactions confirmation completed"},
    {"RCLReqsWithoutServices",
     "<RCLReqs><RCL RCL_Request_ID=\"31\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" "
     "Service_ID=\"3\" Amount=\"1\" Date_Begin=\"01.06.2012\" Date_of=\"14.06.2012\" "
     "Current_Limit_Amount=\"1\" Current_Limit_Type=\"1\" Current_Limit_Kind=\"2\"/></RCLReqs>",
     "halvex_web_oil_request", "oil_request_id", "attribute \"Current_Services\" is missing",
     "RCL requests inserted"},
    {"POSPricesWithoutStatus",
     "<POSPrices><P POS_Number=\"101\" ServiceID=\"3\" TrmNumber=\"2\"/></POSPrices>",
     "halvex_pos_price_confirm", "pos_id", "attribute \"PosPriceStatus\" is missing",
     "Pos prices confirms inserted"},
    {"DateTheDatabaseRefuses",
     "<DRReqs><DR DR_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"1\" "
     "Service_ID=\"3\" Amount=\"1\" Date_of=\"31.02.2012\"/></DRReqs>",
     "halvex_web_dr_request", "dr_request_id", "", "DR requests inserted"},
};

// Same purpose as the overload for ContainerCase: a failure is reported with the name of the case.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ItemFailureTest : public IntakeTest, public ::testing::WithParamInterface<FailureCase> {};

// Checks the failure from four sides: the result code, the empty table, the journal and the
// session. Rows reads over a separate connection, so an empty result means that nothing was
// committed; rows pending in the open session would not be visible here.
TEST_P(ItemFailureTest, EndsTheIntakeAndStoresNothing) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(Call(Document(c.body)), rdrParseError);
  EXPECT_EQ(Rows(c.table, c.columns), "");
  // Exactly one line may carry the error prefix. A second one would mean that the intake went on
  // after the failure or reported it twice.
  std::vector<std::string> errors = JournalStartingWith("ERROR on parse XML-datas: ");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(object_.journal_);
  EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  EXPECT_FALSE(JournalHas(c.missing_line));
  // No closing separator: the reason follows the error.
  ASSERT_GE(object_.journal_.size(), 2u);
  // The assertion above guarantees two lines, so size() - 2 cannot wrap around. The last two lines
  // must be the error and then the statement that nothing was stored.
  EXPECT_EQ(object_.journal_[object_.journal_.size() - 2], errors[0]);
  EXPECT_EQ(object_.journal_.back(), "Nothing of the document was stored.");
  // The failure path leaves the session connected, unlike a successful call, which disconnects at
  // its end.
  EXPECT_TRUE(object_.session_.Connected());
}

INSTANTIATE_TEST_SUITE_P(Values, ItemFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows would hide the difference between an empty and a missing value in a single column, so the
// query tests it directly: the text form is present but empty, while the converted date is NULL.
// PostgreSQL prints the true result as "t".
TEST_F(IntakeTest, DRReqsWithoutDateStoresAnEmptyDate) {
  ASSERT_EQ(Call(Document("<DRReqs><DR DR_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" "
                          "Card_Number=\"1\" Service_ID=\"3\" Amount=\"1\"/></DRReqs>")),
            rdrOk);
  EXPECT_EQ(SqlValue("SELECT date_of_text IS NOT NULL AND date_of_text = '' AND date_of IS NULL "
                     "FROM halvex_web_dr_request"),
            "t");
}

TEST_F(IntakeTest, AllContainersInOneDocumentInTheirOrder) {
  // Containers in a shuffled order: each is found by its name, the procedures run in the
  // fixed order, so the confirmation of request 17 comes after the request itself.
  std::string body;
  // Walking the table backwards puts POSPrices first in the document and ClientList last, the
  // exact reverse of the order in which the procedures must run.
  for (auto it = std::rbegin(kContainerCases); it != std::rend(kContainerCases); ++it) {
    body += it->body;
  }
  ASSERT_EQ(Call(Cp1251Document(body)), rdrOk) << ::testing::PrintToString(object_.journal_);
  for (const ContainerCase& c : kContainerCases) {
    SCOPED_TRACE(c.name);
    // ConfDRReqs, ConfDDReqs and ConfRCLReqs share this table, so none of them finds only its own
    // rows in it. The five rows are checked together below.
    if (std::string(c.table) == "halvex_request_confirm") continue;
    EXPECT_EQ(Rows(c.table, c.columns), c.rows);
  }
  // Ordered by row_id, the rows show the order of insertion: both DR confirmations, then DD, then
  // both RCL, although the document holds these containers in reverse.
  EXPECT_EQ(Rows("halvex_request_confirm", "kind, request_id"), "DR|77;DR|7;DD|5;RCL|12;RCL|-3");
  // at(2) throws if the journal is too short, which ends the test with a failure rather than
  // reading past the end.
  std::vector<std::string> expected = {std::string(32, '-'), "HALVEX MERVO IN",
                                       object_.journal_.at(2), "StreamData loaded"};
  // The lines are expected in table order, not in document order. Together with the exact
  // comparison this proves the fixed sequence for all containers, including those whose rows lie
  // in different tables.
  for (const ContainerCase& c : kContainerCases) {
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  }
  expected.push_back(std::string(32, '-'));
  EXPECT_EQ(object_.journal_, expected);
}

// An empty DRReqs stands before ClientList, so a lookup that relied on position would miss the
// clients. The empty container itself must not cause a failure.
TEST_F(IntakeTest, ClientListNeedNotBeTheFirstContainer) {
  ASSERT_EQ(Call(Document("<DRReqs/><ClientList><Client><EmitentID>15</EmitentID>"
                          "<FilialNum>1</FilialNum><ID>7</ID><Type>2</Type>"
                          "<Before_State>1</Before_State><After_State>3</After_State></Client>"
                          "</ClientList>")),
            rdrOk);
  EXPECT_EQ(Rows("halvex_client_state_change", "cln_id, after_state"), "7|3");
  EXPECT_TRUE(JournalHas("ClientList updated"));
}

// The bound is two seconds for two requests, so the pause applies to each request and not just
// between them: a single pause between the two would take only about one second. The steady clock
// keeps a change of the system time out of the measurement.
TEST_F(IntakeTest, ChHolderRequestsArePacedOneASecond) {
  const std::string item =
      "<Req ChHolderReqID=\"%\" CardHolderName=\"N\" Client_ID=\"9\" Client_Type=\"1\" "
      "Card_Number=\"1\" DateCreate=\"05.03.2024\"/>";
  std::string body = "<ChHolderReqs>";
  for (const char* id : {"1", "2"}) {
    std::string one = item;
    // The template holds a single "%", in the request ID, so replacing the first one found is
    // enough.
    one.replace(one.find('%'), 1, id);
    body += one;
  }
  body += "</ChHolderReqs>";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Call(Document(body)), rdrOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(Rows("halvex_ch_holder_request", "ch_card_holder_req_id"), "1;2");
}

TEST_F(IntakeTest, LostCardNotSupportedIsNoFailure) {
  // Sql commits on a connection of its own, so the switch is already visible to the session that
  // Call opens afterwards.
  Sql("INSERT INTO halvex_test_switch VALUES ('lost_card_result', '-1')");
  object_.extended_logs_ = false;  // the line is written always
  ASSERT_EQ(
      Call(Document("<LostCardReqs><Req LostCardReqId=\"6\" LostComment=\"a\" Client_ID=\"9\" "
                    "Client_Type=\"2\" Card_Number=\"55\" DateCreate=\"06.03.2024\"/>"
                    "<Req LostCardReqId=\"7\" LostComment=\"b\" Client_ID=\"9\" Client_Type=\"2\" "
                    "Card_Number=\"56\" DateCreate=\"06.03.2024\"/></LostCardReqs>")),
      rdrOk);
  // One line is expected for each of the two requests, so the first refusal does not stop the
  // second request. With extended logs off, the separators and the verbose lines are absent, which
  // is why the whole journal can be compared.
  EXPECT_EQ(object_.journal_, std::vector<std::string>(2, "LostCard requests not supported"));
}

}  // namespace
}  // namespace halvex::testing
