// Every member of the package exists with the parameters and cursor columns that the programs
// are written against (db/README.md).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/db_package/package_session.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {
namespace {

constexpr const char* kSchema = "pkg_catalogue";

// The schema is loaded and filled once and then shared by the tests below, so a test that changes
// its data has to put the old values back before it ends.
class PackageCatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ASSERT_TRUE returns from this function when the package fails to load, so the sample data is
    // not loaded into a schema that lacks its tables.
    ASSERT_TRUE(PostgresCluster::Shared().LoadPackage(kSchema));
    // 1500 clients from seed 11. The cursor test needs at least one row behind each of its calls,
    // so a much smaller size could make it fail without any change in the package.
    PostgresCluster::Shared().LoadSampleData(kSchema, 1500, 11);
  }
};

struct Signature {
  const char* member;
  const char* arguments;  // as pg_get_function_arguments writes them
  const char* result;
};

constexpr const char* kCursor = "OUT p_dataset refcursor";

// Reads the signatures of the package's functions from the PostgreSQL catalogue and compares them
// with the expected list in both directions: a member that is absent, one that differs and one
// that is not listed here each fail the test.
TEST_F(PackageCatalogueTest, MembersHaveTheDocumentedParameters) {
  // The std::string on the left is required, since kCursor is a plain char pointer and two
  // pointers cannot be joined with +.
  const std::string client_type = std::string("p_client_type integer, ") + kCursor;
  const std::string id_type = std::string("p_id integer, p_type integer, ") + kCursor;
  const std::string client_id_type =
      std::string("p_client_id integer, p_client_type integer, ") + kCursor;
  // Starts with the type of the first parameter, because the two procedures that share this tail
  // differ in that parameter's name. "p_dr_request_id " + request_args gives "p_dr_request_id
  // integer, p_client_id integer, ...".
  const std::string request_args =
      "integer, p_client_id integer, p_client_type integer, p_card_number numeric, "
      "p_service_id integer, p_amount numeric, p_date_of character varying";
  // Each entry is the member, its argument text and its result text. The comparison is literal, so
  // types need PostgreSQL's full spelling ("character varying", "timestamp without time zone") and
  // defaults are part of the text. The result follows from the OUT parameters: one gives its own
  // type, as with refcursor or numeric, two give "record" as in p_get_ad_params, and none gives
  // the declared type, such as void.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> expected = {
      {"gv_emitent", {"", "integer"}},
      {"gv_filial", {"", "integer"}},
      {"fnc_get_emitent_info", {"", "text"}},
      {"p_get_mervo_client_list_confirm", {client_type, "refcursor"}},
      {"p_get_tesvar_client_list_confirm", {client_type, "refcursor"}},
      {"p_get_bc_client_list_confirm", {client_type, "refcursor"}},
      {"p_get_client_list_mervo2", {client_type, "refcursor"}},
      {"p_get_client_list_tesvar2", {client_type, "refcursor"}},
      {"p_get_client_list_bc2", {client_type, "refcursor"}},
      {"p_get_service_list", {kCursor, "refcursor"}},
      {"p_get_emitent_list", {kCursor, "refcursor"}},
      {"p_get_pos_list", {kCursor, "refcursor"}},
      {"p_get_pos_price_list", {kCursor, "refcursor"}},
      {"p_get_ad_params",
       {"OUT p_has_active_discount numeric, OUT p_ad_calc_month_count numeric", "record"}},
      {"p_get_rfid_params", {"OUT p_has_rfid numeric", "numeric"}},
      {"p_get_client_list_export_mervo", {client_type, "refcursor"}},
      {"p_get_client_list_export_tesvar", {client_type, "refcursor"}},
      {"p_get_client_list_export_bc", {client_type, "refcursor"}},
      {"p_get_holder_list", {id_type, "refcursor"}},
      {"p_ad_get_client_params", {id_type, "refcursor"}},
      {"p_get_account_list", {id_type, "refcursor"}},
      {"p_get_card_list", {id_type, "refcursor"}},
      {"p_get_purse_list", {std::string("p_id integer, ") + kCursor, "refcursor"}},
      {"p_get_bonuscard_list",
       {std::string("p_graphnum character varying, ") + kCursor, "refcursor"}},
      {"p_get_mifare_card_list",
       {std::string("p_graphnum character varying, ") + kCursor, "refcursor"}},
      {"p_get_mifare_client_list", {std::string("p_client_id integer, ") + kCursor, "refcursor"}},
      {"p_get_trn_list",
       {std::string("p_id integer, p_second_id integer, p_type integer, "
                    "p_start timestamp without time zone, p_prices character varying, ") +
            kCursor,
        "refcursor"}},
      {"p_get_ondrak_trns",
       {std::string("p_id integer, p_type integer, p_start_date timestamp without time zone, ") +
            kCursor,
        "refcursor"}},
      {"p_get_dr_request", {client_id_type, "refcursor"}},
      {"p_get_dd_request", {client_id_type, "refcursor"}},
      {"p_get_oil_request", {client_id_type, "refcursor"}},
      {"p_get_confirm_dr_request", {client_id_type, "refcursor"}},
      {"p_get_confirm_dd_request", {client_id_type, "refcursor"}},
      {"p_get_confirm_oil_request", {client_id_type, "refcursor"}},
      {"p_get_conf_ch_holder_request", {client_id_type, "refcursor"}},
      {"p_get_conf_lost_card_request", {client_id_type, "refcursor"}},
      {"p_set_client_state",
       {"p_emitent integer, p_filial integer, p_id integer, p_type integer, p_state integer",
        "void"}},
      {"p_set_trn_state", {"p_trn_guid character varying, p_clnt_type integer", "void"}},
      {"p_set_dr_request", {"p_dr_request_id " + request_args, "void"}},
      {"p_set_dd_request", {"p_dd_request_id " + request_args, "void"}},
      {"p_set_oil_request",
       {"p_oil_request_id integer, p_client_id integer, p_client_type integer, "
        "p_card_number numeric, p_service_id integer, p_amount numeric, "
        "p_date_begin character varying, p_date_of character varying, "
        "p_current_limit numeric, p_current_type integer, p_current_kind integer, "
        "p_current_services character varying",
        "void"}},
      {"p_set_confirm_dr_request", {"p_dr_request_id integer", "void"}},
      {"p_set_confirm_dd_request", {"p_dd_request_id integer", "void"}},
      {"p_set_confirm_oil_request", {"p_oil_request_id integer", "void"}},
      {"p_set_confirm_ondrak",
       {"p_trn_guid character varying, p_clnt_type character varying", "void"}},
      {"p_set_ch_holder_request",
       {"p_ch_card_holder_req_id integer, p_card_holder_name character varying, "
        "p_client_id integer, p_client_type integer, p_card_number character varying, "
        "p_date_create character varying, p_send_state integer DEFAULT 0",
        "void"}},
      {"p_set_lost_card_request",
       {"p_lost_card_req_id integer, p_lost_comment character varying, p_client_id integer, "
        "p_client_type integer, p_card_number character varying, "
        "p_date_create character varying, p_send_state integer, OUT p_result integer",
        "integer"}},
      {"p_set_confirm_pos_price_list",
       {"p_pos_id character varying, p_service_id character varying, "
        "p_price_num character varying, p_status character varying",
        "void"}},
  };

  PackageSession db(kSchema);
  // The function names carry the prefix halvex_export_out_pack$, which is cut off here. SQL counts
  // characters from 1, so the member name starts at the prefix length plus 1. An underscore is a
  // wildcard in LIKE, hence the escapes; the doubled backslash is C++ spelling for a single one.
  // The schema filter keeps out the same package loaded under another schema.
  Rows found = db.Query(
      "SELECT substr(p.proname, length('halvex_export_out_pack$') + 1),"
      "       pg_get_function_arguments(p.oid), pg_get_function_result(p.oid)"
      "  FROM pg_proc p"
      " WHERE p.pronamespace = '" +
      std::string(kSchema) +
      "'::regnamespace"
      "   AND p.proname LIKE 'halvex\\_export\\_out\\_pack$%'");
  std::map<std::string, std::pair<std::string, std::string>> actual;
  // The key is the bare member name, so the comparison takes one function per name.
  for (const auto& row : found.rows) actual[*row[0]] = {*row[1], *row[2]};

  // Matched members are erased from the map as the loop goes, so what is left after it is what the
  // list does not mention.
  for (const auto& [member, signature] : expected) {
    SCOPED_TRACE(member);
    auto it = actual.find(member);
    // This has to be an ASSERT, because the next lines read through the iterator. It also ends the
    // test at the first missing member, so later entries and the leftovers are not reported in
    // that run.
    ASSERT_NE(it, actual.end()) << "member missing";
    EXPECT_EQ(it->second.first, signature.first);
    EXPECT_EQ(it->second.second, signature.second);
    actual.erase(it);
  }
  // A function added to the package fails here until it gets an entry in the expected list with
  // its parameters and result.
  for (const auto& [member, signature] : actual) ADD_FAILURE() << "undocumented member " << member;
}

struct CursorCase {
  const char* call;      // {id} is replaced by the value of id_query
  const char* id_query;  // a key for which the cursor has rows; empty: none needed
  std::vector<std::string> columns;
};

// For each call, finds a key that has data, opens the cursor, and checks the column names in order
// and that rows come back. The same call is then repeated within the session, which shows that a
// second execution neither collides with the first cursor nor continues from where it stopped.
TEST_F(PackageCatalogueTest, CursorsGiveTheDocumentedColumnsAndRows) {
  const std::vector<std::string> mifare = {"card_num",     "card_serial_num", "days",
                                           "time_from",    "time_to",         "petroltank",
                                           "vehicle_name", "vehicle_number"};
  // The three client exports share these ten columns and differ by one extra column at most. Order
  // matters, because the column lists are compared as vectors.
  const std::vector<std::string> client = {
      "cln_id", "cln_type",          "cln_name",          "name_for_report",   "cln_email",
      "cln_bl", "sl_al_debtor_sign", "sl_in_debtor_sign", "ml_al_debtor_sign", "ml_in_debtor_sign"};
  std::vector<std::string> tesvar_client = client;
  // Position 5 is cln_bl, so the phone goes in between cln_email and cln_bl. Adding a column
  // earlier in the shared list would shift this place.
  tesvar_client.insert(tesvar_client.begin() + 5, "cln_phone");
  std::vector<std::string> bc_client = client;
  // The second client's id comes last. It is the value that p_get_trn_list takes as p_second_id.
  bc_client.push_back("second_cln_id");

  // A client type of 0 selects clients of every type, so those calls need no key. The calls with a
  // key pass type 1 whatever the type of the client that the key query finds, and must still give
  // rows. Card numbers are text, which is why {id} stands in quotes in the bonus card and Mifare
  // card calls.
  const std::vector<CursorCase> cases = {
      {"p_get_mervo_client_list_confirm(0)", "", {"requestdata"}},
      {"p_get_tesvar_client_list_confirm(0)", "", {"requestdata"}},
      {"p_get_bc_client_list_confirm(0)", "", {"requestdata"}},
      {"p_get_client_list_mervo2(0)", "", {"requestdata"}},
      {"p_get_client_list_tesvar2(0)", "", {"requestdata"}},
      {"p_get_client_list_bc2(0)", "", {"requestdata"}},
      {"p_get_service_list()",
       "",
       {"srv_id", "srv_name", "srv_mes", "srv_active", "srv_is_currency"}},
      {"p_get_emitent_list()", "", {"emt_id", "fll_id", "emt_name", "emt_active"}},
      {"p_get_pos_list()",
       "",
       {"pos_emitent", "pos_filial", "pos_number", "pos_name", "pos_address"}},
      {"p_get_pos_price_list()",
       "",
       {"pos_id", "service_id", "term_price", "price_num", "price_start_date", "status"}},
      {"p_get_client_list_export_mervo(0)", "", client},
      {"p_get_client_list_export_tesvar(0)", "", tesvar_client},
      {"p_get_client_list_export_bc(0)", "", bc_client},
      {"p_get_holder_list({id}, 1)", "SELECT min(cln_id) FROM halvex_holder", {"holder"}},
      {"p_ad_get_client_params({id}, 1)",
       "SELECT min(cln_id) FROM halvex_ad_client_param",
       {"ad_birth", "ad_sex"}},
      {"p_get_account_list({id}, 1)",
       "SELECT min(cln_id) FROM halvex_account",
       {"acc_srv_id", "acc_balance", "dl_inform_barrier", "dl_alarm_barrier", "ml_inform_barrier",
        "ml_alarm_barrier", "acc_time_credit"}},
      {"p_get_card_list({id}, 1)",
       "SELECT min(cln_id) FROM halvex_card",
       {"crd_id", "crd_graphnum", "crd_state", "crd_holder", "prs_bns_exist", "prs_bonus_size",
        "prs_bonus_quota", "tesvar_type", "current_bonus", "max_bonus", "old_bonus",
        "discont_percent", "expiry_date", "max_consumption", "petroltank", "ad_bonus",
        "ad_begin_of_period"}},
      {"p_get_purse_list({id})",
       "SELECT min(crd_id) FROM halvex_purse",
       {"prs_srv_id", "prs_balance", "prs_balance_quota", "prs_quota", "prs_quota_type",
        "prs_quota_kind", "prs_schema_num"}},
      {"p_get_bonuscard_list('{id}')",
       "SELECT min(crd_graphnum) FROM halvex_bonus_card",
       {"tesvar_type", "current_bonus", "max_bonus", "old_bonus", "discont_percent",
        "expiry_date"}},
      {"p_get_mifare_card_list('{id}')", "SELECT min(crd_graphnum) FROM halvex_mifare_card",
       mifare},
      {"p_get_mifare_client_list({id})", "SELECT min(cln_id) FROM halvex_mifare_card", mifare},
      {"p_get_trn_list({id}, {id}, 1, '2006-01-01', '1111011')",
       "SELECT min(cln_id) FROM halvex_trn",
       {"trn_guid",         "trn_emt_pos",     "trn_pos_num",     "trn_term_num",
        "trn_card_num",     "trn_dateof",      "trn_srv_id",      "trn_curr_id",
        "trn_amount",       "trn_cost_on_pos", "trn_cost_client", "trn_price_on_pos",
        "trn_price_client", "trn_delta_price", "trn_delta_cost",  "pos_delta_price",
        "pos_delta_cost",   "trn_schema_num",  "trn_type",        "discount_percent",
        "discount_type",    "trn_bonus",       "current_bonus",   "trn_rbonus",
        "trn_cashpay",      "acc_comment",     "odometr",         "rfid_num"}},
      {"p_get_ondrak_trns({id}, 1, '2006-01-01')",
       "SELECT min(cln_id) FROM halvex_ondrak_trn",
       {"trn_guid", "guid_139", "gdscode", "gdsname", "amount", "price"}},
      {"p_get_dr_request({id}, 1)",
       "SELECT min(cln_id) FROM halvex_dr_request",
       {"dr_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "dr_group_id", "dr_id_in_group", "dr_price", "date_of_answer"}},
      {"p_get_dd_request({id}, 1)",
       "SELECT min(cln_id) FROM halvex_dd_request",
       {"dd_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "dd_group_id", "dd_id_in_group", "dd_price", "date_of_answer"}},
      {"p_get_oil_request({id}, 1)",
       "SELECT min(cln_id) FROM halvex_oil_request",
       {"oil_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "date_of_answer", "guid"}},
      {"p_get_confirm_dr_request({id}, 1)",
       "SELECT min(client_id) FROM halvex_web_dr_request",
       {"dr_request_id"}},
      {"p_get_confirm_dd_request({id}, 1)",
       "SELECT min(client_id) FROM halvex_web_dd_request",
       {"dd_request_id"}},
      {"p_get_confirm_oil_request({id}, 1)",
       "SELECT min(client_id) FROM halvex_web_oil_request",
       {"oil_request_id"}},
      {"p_get_conf_ch_holder_request({id}, 1)",
       "SELECT min(client_id) FROM halvex_ch_holder_request",
       {"ch_card_holder_req_id"}},
      {"p_get_conf_lost_card_request({id}, 1)",
       "SELECT min(client_id) FROM halvex_lost_card_request",
       {"lost_card_req_id"}},
  };

  PackageSession db(kSchema);
  for (const CursorCase& c : cases) {
    std::string call = c.call;
    // regex_replace changes every match, which p_get_trn_list relies on, as it takes the key
    // twice: with key 12, "({id}, {id}, 1, ...)" becomes "(12, 12, 1, ...)". The braces are
    // escaped because they mark a repeat count in a regular expression. On an empty table min() is
    // NULL, which Scalar returns as "<NULL>", and the call would no longer be valid SQL, so the
    // sample data must fill each table queried for a key.
    if (*c.id_query) call = std::regex_replace(call, std::regex("\\{id\\}"), db.Scalar(c.id_query));
    SCOPED_TRACE(call);
    Rows rows = db.FetchCursor(call);
    // Names and order are both compared, so swapping two columns in a procedure fails here even
    // though the data would be the same.
    EXPECT_EQ(rows.columns, c.columns);
    // Without this check a cursor with the right columns and no rows would pass, and the repeated
    // fetch below would compare two empty lists.
    EXPECT_FALSE(rows.rows.empty());
    // Executing again starts from the first row and gives the same rows.
    EXPECT_EQ(db.FetchCursor(call).rows, rows.rows);
  }
}

// Reads the values, changes three settings, checks that the members follow the change at once in
// the same session, and then writes the settings back.
TEST_F(PackageCatalogueTest, PackageVariablesAndParametersComeFromTheSettings) {
  PackageSession db(kSchema);
  EXPECT_EQ(db.Scalar("SELECT " + Member("gv_emitent") + "()"), "15");
  EXPECT_EQ(db.Scalar("SELECT " + Member("gv_filial") + "()"), "1");
  EXPECT_EQ(db.Scalar("SELECT " + Member("fnc_get_emitent_info") + "()"), "15");
  Rows ad = db.Query("SELECT * FROM " + Member("p_get_ad_params") + "()");
  // Stops the test before rows[0] is read if the procedure gave no row.
  ASSERT_EQ(ad.rows.size(), 1u);
  EXPECT_EQ(ad.columns,
            (std::vector<std::string>{"p_has_active_discount", "p_ad_calc_month_count"}));
  // Values arrive as text, so the numeric results are compared with strings.
  EXPECT_EQ(ad.rows[0], (std::vector<Value>{"1", "3"}));
  EXPECT_EQ(db.Scalar("SELECT " + Member("p_get_rfid_params") + "()"), "1");

  // There is no WHERE, so the statement touches every setting, and ELSE value is what keeps the
  // others as they were. Dropping it would set them to NULL.
  db.Execute(
      "UPDATE halvex_setting SET value = CASE name WHEN 'GV_EMITENT' THEN '42'"
      " WHEN 'EMITENT_INFO' THEN NULL WHEN 'HAS_ACTIVE_DISCOUNT' THEN NULL ELSE value END");
  EXPECT_EQ(db.Scalar("SELECT " + Member("gv_emitent") + "()"), "42");
  // With EMITENT_INFO NULL the text falls back to the emitent number, so it follows GV_EMITENT to
  // 42. With both settings at 15 the earlier check could not tell the two sources apart.
  EXPECT_EQ(db.Scalar("SELECT " + Member("fnc_get_emitent_info") + "()"), "42");
  // This parameter has no fallback: a NULL setting reaches the caller as NULL, which Scalar writes
  // as "<NULL>".
  EXPECT_EQ(db.Scalar("SELECT p_has_active_discount FROM " + Member("p_get_ad_params") + "()"),
            "<NULL>");
  // Restores what the first checks saw, since the schema is shared by the suite. The checks
  // between the two updates are EXPECT and not ASSERT, so a mismatch there does not leave the test
  // before this statement runs.
  db.Execute(
      "UPDATE halvex_setting SET value = CASE name WHEN 'GV_EMITENT' THEN '15'"
      " WHEN 'EMITENT_INFO' THEN '15' WHEN 'HAS_ACTIVE_DISCOUNT' THEN '1' ELSE value END");
}

// A member called through a session whose search path does not hold the package's schema still
// finds its tables.
TEST_F(PackageCatalogueTest, MembersWorkWhateverTheCallersSearchPath) {
  PackageSession db(kSchema);
  // SET lasts for this connection only, so the other tests, which open sessions of their own, keep
  // their search path.
  db.Execute("SET search_path TO public");
  Rows rows = db.FetchCursor("p_get_service_list()");
  EXPECT_FALSE(rows.rows.empty());
}

}  // namespace
}  // namespace halvex::testing
