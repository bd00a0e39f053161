// The sample-data generator: the same seed gives the same data, and the data hold every kind of
// row the export has to write, with NULLs and awkward texts where they matter.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/db_package/package_session.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {
namespace {

constexpr const char* kSchema = "pkg_generator";
// The checks for NULLs and for kinds of rows run at this size and seed. Rare rows need enough
// clients to turn up, so changing either value can leave a kind without an example.
constexpr int kClients = 2000;
constexpr int kSeed = 5;

// The suite loads the package once, but without data. Tests that look at data call Generate first,
// so they do not depend on the order in which they run or on what an earlier test left behind.
class SampleDataGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PostgresCluster::Shared().LoadPackage(kSchema)); }
  // Replaces the data already in the schema and does not add to it. The checksum test relies on
  // this when it generates several times in a row.
  void Generate(int clients, int seed) {
    PostgresCluster::Shared().LoadSampleData(kSchema, clients, seed);
  }
};

// Generates four times: a first set, one with another seed, one with another size, and the first
// again. Returning to the first checksum after two different sets shows that nothing is left over
// from the earlier runs, which generating twice in succession with the same arguments would show
// less clearly.
TEST_F(SampleDataGeneratorTest, SameSeedGivesTheSameData) {
  constexpr int kSmall = 600;
  PackageSession db(kSchema);
  Generate(kSmall, kSeed);
  const std::string first = db.Scalar("SELECT halvex_data_checksum()");
  Generate(kSmall, kSeed + 1);
  const std::string other_seed = db.Scalar("SELECT halvex_data_checksum()");
  // One client more is the smallest change in size, and it must already change the checksum.
  Generate(kSmall + 1, kSeed);
  const std::string other_size = db.Scalar("SELECT halvex_data_checksum()");
  Generate(kSmall, kSeed);
  // This also establishes that the data is back to the first set, so the comparison after the
  // update below measures that update alone.
  EXPECT_EQ(db.Scalar("SELECT halvex_data_checksum()"), first);
  EXPECT_NE(other_seed, first);
  EXPECT_NE(other_size, first);
  // The checksum sees the data: one changed value changes it.
  db.Execute(
      "UPDATE halvex_trn SET trn_amount = trn_amount + 1"
      " WHERE trn_id = (SELECT min(trn_id) FROM halvex_trn WHERE trn_amount IS NOT NULL)");
  EXPECT_NE(db.Scalar("SELECT halvex_data_checksum()"), first);
}

// Takes the column list from the database itself, so a column or table added to the schema is
// covered without a change here. Each nullable column that the export reads must hold at least one
// NULL and one value, otherwise code that handles either case would go untested.
TEST_F(SampleDataGeneratorTest, EveryNullableColumnHasNullsAndValues) {
  Generate(kClients, kSeed);
  PackageSession db(kSchema);
  // Columns that only the writing procedures fill, and the tables that only they fill.
  const std::set<std::string> intake_only = {"confirmed_at", "confirmed_type", "received_at"};
  // These tables are passed over completely, including the check at the end that a table has rows.
  const std::set<std::string> intake_tables = {"halvex_request_confirm", "halvex_trn_confirm",
                                               "halvex_ondrak_confirm", "halvex_pos_price_confirm",
                                               "halvex_test_switch"};
  // Of the requests received from the web side the export reads only the id; settings are
  // checked with the parameters that read them.
  const std::map<std::string, std::string> read_column_only = {
      {"halvex_web_dr_request", "dr_request_id"},
      {"halvex_web_dd_request", "dd_request_id"},
      {"halvex_web_oil_request", "oil_request_id"},
      {"halvex_ch_holder_request", "ch_card_holder_req_id"},
      {"halvex_lost_card_request", "lost_card_req_id"},
      {"halvex_setting", ""}};
  // information_schema gives is_nullable as the text YES or NO. The underscore after halvex is
  // escaped because LIKE would otherwise match any character there.
  Rows columns = db.Query(
      "SELECT table_name, column_name, is_nullable FROM information_schema.columns"
      " WHERE table_schema = '" +
      std::string(kSchema) +
      "' AND table_name LIKE 'halvex\\_%'"
      " ORDER BY table_name, ordinal_position");
  std::set<std::string> tables;
  int nullable = 0;
  for (const auto& row : columns.rows) {
    const std::string table = *row[0];
    const std::string column = *row[1];
    if (intake_tables.count(table)) continue;
    // The table is recorded before the column filters, so one whose columns are all NOT NULL or
    // exempt still has to contain rows.
    tables.insert(table);
    if (*row[2] != "YES" || intake_only.count(column)) continue;
    auto only = read_column_only.find(table);
    // For a table in the map, columns other than the named one are skipped; tables outside the map
    // have their nullable columns checked.
    if (only != read_column_only.end() && only->second != column) continue;
    ++nullable;
    // One pass gives both numbers: the FILTER clause counts the NULLs, and count of a column
    // counts the rest. Ten rows with three NULLs give 3 and 7, and a zero on either side is a
    // failure.
    Rows counts = db.Query("SELECT count(*) FILTER (WHERE \"" + column + "\" IS NULL), count(\"" +
                           column + "\") FROM " + table);
    EXPECT_NE(*counts.rows[0][0], "0") << table << "." << column << " is never NULL";
    EXPECT_NE(*counts.rows[0][1], "0") << table << "." << column << " is always NULL";
  }
  EXPECT_GT(nullable, 100);  // the query found the columns
  for (const std::string& table : tables) {
    EXPECT_NE(db.Scalar("SELECT count(*) FROM " + table), "0") << table << " is empty";
  }
}

struct KindCase {
  const char* what;
  const char* count_query;
};

// Runs one counting query for each kind of row the export treats differently. A new branch in the
// export needs a case here, so that the sample data is known to reach it.
TEST_F(SampleDataGeneratorTest, DataHoldEveryKindOfRow) {
  Generate(kClients, kSeed);
  PackageSession db(kSchema);
  const std::vector<KindCase> cases = {
      {"Mervo firms", "SELECT count(*) FROM halvex_client WHERE source = 1 AND cln_type = 1"},
      {"Mervo private persons",
       "SELECT count(*) FROM halvex_client WHERE source = 1 AND cln_type = 2"},
      {"Tesvar firms", "SELECT count(*) FROM halvex_client WHERE source = 2 AND cln_type = 1"},
      {"Tesvar private persons",
       "SELECT count(*) FROM halvex_client WHERE source = 2 AND cln_type = 2"},
      {"bonus-club firms", "SELECT count(*) FROM halvex_client WHERE source = 4 AND cln_type = 5"},
      {"bonus-club private persons",
       "SELECT count(*) FROM halvex_client WHERE source = 4 AND cln_type = 6"},
      {"Tesvar clients with a phone",
       "SELECT count(*) FROM halvex_client WHERE source = 2 AND cln_phone IS NOT NULL"},
      {"bonus-club clients whose second client has transactions",
       "SELECT count(*) FROM halvex_client c WHERE c.source = 4 AND EXISTS"
       " (SELECT 1 FROM halvex_trn t WHERE t.cln_id = c.second_cln_id)"},
      {"cards with purses (no Tesvar type)",
       "SELECT count(*) FROM halvex_card d WHERE d.tesvar_type IS NULL AND EXISTS"
       " (SELECT 1 FROM halvex_purse p WHERE p.crd_id = d.crd_id)"},
      {"cards with a Tesvar type",
       "SELECT count(*) FROM halvex_card WHERE tesvar_type IS NOT NULL"},
      {"bonus cards of bonus-club clients",
       "SELECT count(*) FROM halvex_bonus_card b JOIN halvex_card d USING (crd_graphnum)"
       " JOIN halvex_client c ON c.cln_id = d.cln_id WHERE c.cln_type IN (5, 6)"},
      {"Mifare cards of cards of other clients",
       "SELECT count(*) FROM halvex_mifare_card m JOIN halvex_card d USING (crd_graphnum)"
       " JOIN halvex_client c ON c.cln_id = d.cln_id"
       " WHERE c.cln_type NOT IN (5, 6) AND d.tesvar_type IS NULL"},
      {"Mifare cards of Mervo firms",
       "SELECT count(*) FROM halvex_mifare_card m JOIN halvex_client c USING (cln_id)"
       " WHERE c.source = 1 AND c.cln_type = 1"},
      {"transactions with all eight optional values NULL",
       "SELECT count(*) FROM halvex_trn WHERE num_nulls(trn_schema_num, trn_bonus, current_bonus,"
       " trn_rbonus, trn_cashpay, acc_comment, odometr, rfid_num) = 8"},
      {"transactions with all eight optional values",
       "SELECT count(*) FROM halvex_trn WHERE num_nulls(trn_schema_num, trn_bonus, current_bonus,"
       " trn_rbonus, trn_cashpay, acc_comment, odometr, rfid_num) = 0"},
      {"Ondrak transactions of Tesvar clients",
       "SELECT count(*) FROM halvex_ondrak_trn o JOIN halvex_client c USING (cln_id)"
       " WHERE c.source = 2"},
      {"Tesvar discount rows", "SELECT count(*) FROM halvex_ad_client_param"},
      {"client state changes for each source",
       "SELECT min(n) FROM (SELECT count(*) AS n FROM halvex_client_state_change s"
       " JOIN halvex_client c USING (cln_id) GROUP BY c.source HAVING count(*) > 0) x"
       " WHERE (SELECT count(DISTINCT c.source) FROM halvex_client_state_change s"
       " JOIN halvex_client c USING (cln_id)) = 3"},
      {"received DR requests without an id",
       "SELECT count(*) FROM halvex_web_dr_request WHERE dr_request_id IS NULL"},
      {"RCL requests with limits",
       "SELECT count(*) FROM halvex_web_oil_request WHERE current_limit IS NOT NULL"},
      {"prices with more than four decimals",
       "SELECT count(*) FROM halvex_pos_price WHERE term_price <> round(term_price, 4)"},
      {"Cyrillic names", "SELECT count(*) FROM halvex_client WHERE cln_name ~ '[А-Яа-яЁё]'"},
      {"names with &", "SELECT count(*) FROM halvex_client WHERE cln_name LIKE '%&%'"},
      {"names with < and >", "SELECT count(*) FROM halvex_client WHERE cln_name ~ '<.*>'"},
      {"names with \"", "SELECT count(*) FROM halvex_client WHERE cln_name LIKE '%\"%'"},
      {"names with '", "SELECT count(*) FROM halvex_client WHERE cln_name LIKE '%''%'"},
      {"names outside windows-1251",
       "SELECT count(*) FROM halvex_client WHERE cln_name ~ '[✓中😀]'"},
      {"comments outside windows-1251",
       "SELECT count(*) FROM halvex_trn WHERE acc_comment ~ '[✓加]'"},
  };
  for (const KindCase& c : cases) {
    std::string count = db.Scalar(c.count_query);
    // "<NULL>" has to be refused as well as "0" because of the state change query, which takes a
    // minimum and not a count. If only two of the three sources had changes, its WHERE would drop
    // all the groups, the minimum would be NULL, and a test against "0" alone would pass.
    EXPECT_TRUE(count != "0" && count != "<NULL>") << c.what << ": none";
  }
  // Characters outside windows-1251 stay the exception.
  EXPECT_LT(std::stod(db.Scalar("SELECT avg((cln_name ~ '[✓中😀]')::integer) FROM halvex_client"
                                " WHERE cln_name IS NOT NULL")),
            0.05);
}

// The ready fragments of the ClientList procedures are well-formed XML whose texts read back as
// the data, and the client-type selection picks the right clients.
TEST_F(SampleDataGeneratorTest, ClientListFragmentsAreWellFormedAndSelectTheClientType) {
  Generate(kClients, kSeed);
  PackageSession db(kSchema);
  struct Source {
    const char* list;
    const char* confirm;
    int source;
  };
  // The numbers are the values of halvex_client.source: 1 for Mervo, 2 for Tesvar and 4 for the
  // bonus club.
  const std::vector<Source> sources = {
      {"p_get_client_list_mervo2", "p_get_mervo_client_list_confirm", 1},
      {"p_get_client_list_tesvar2", "p_get_tesvar_client_list_confirm", 2},
      {"p_get_client_list_bc2", "p_get_bc_client_list_confirm", 4},
  };
  struct Selection {
    int client_type;
    const char* types;
  };
  // The argument is a selection and not a client type as stored: 1 means firms (types 1 and 5), 2
  // means private persons (2 and 6), and both 0 and 3 mean everyone. The list is pasted into an
  // SQL IN clause.
  const std::vector<Selection> selections = {
      {0, "1, 2, 5, 6"}, {1, "1, 5"}, {2, "2, 6"}, {3, "1, 2, 5, 6"}};

  for (const Source& s : sources) {
    for (const Selection& sel : selections) {
      SCOPED_TRACE(std::string(s.list) + " type " + std::to_string(sel.client_type));
      // Used in two queries below, and both must therefore give halvex_client the alias c.
      const std::string where = " WHERE c.source = " + std::to_string(s.source) +
                                " AND c.cln_type IN (" + sel.types + ")";
      // The expected values are what the fragments should read back as: a NULL name becomes an
      // empty text and a NULL state becomes 0. Rows are compared by position, so the procedure has
      // to return clients in cln_id order too.
      Rows expected = db.Query(
          "SELECT cln_id, cln_type, coalesce(cln_name, ''),"
          " coalesce(cln_state, 0) FROM halvex_client c" +
          where + " ORDER BY cln_id");
      Rows list = db.FetchCursor(std::string(s.list) + "(" + std::to_string(sel.client_type) + ")");
      // The loop indexes both results with the same i, so unequal sizes must end the test here.
      ASSERT_EQ(list.rows.size(), expected.rows.size());
      for (size_t i = 0; i < list.rows.size(); ++i) {
        const std::string& fragment = *list.rows[i][0];
        // XML_PARSE_NONET keeps the parser from fetching anything over the network. A null result
        // means the text is not well-formed, for example because an & in a name was not escaped.
        xmlDocPtr doc = xmlReadMemory(fragment.data(), static_cast<int>(fragment.size()),
                                      "fragment.xml", "UTF-8", XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr) << fragment;
        std::vector<std::string> texts;
        // Walks all direct children of the root, not just elements, so white space between the
        // elements would count as an extra text and fail the comparison.
        for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
          xmlChar* content = xmlNodeGetContent(n);
          texts.push_back(reinterpret_cast<const char*>(content));
          // xmlNodeGetContent hands over an allocated string that the caller must free; push_back
          // has already copied it.
          xmlFree(content);
        }
        xmlFreeDoc(doc);
        const auto& row = expected.rows[i];
        // The first two texts are the emitent and filial numbers, the same 15 and 1 that the
        // catalogue test reads through gv_emitent and gv_filial. The client's id, type, name and
        // state follow. Comparing decoded texts shows that names with &, < or quotes survive the
        // escaping.
        EXPECT_EQ(texts, (std::vector<std::string>{"15", "1", *row[0], *row[1], *row[2], *row[3]}))
            << fragment;
      }
      Rows confirm =
          db.FetchCursor(std::string(s.confirm) + "(" + std::to_string(sel.client_type) + ")");
      // The confirm procedure gives one fragment for each state change, so a client with two
      // changes counts twice.
      EXPECT_EQ(std::to_string(confirm.rows.size()),
                db.Scalar("SELECT count(*) FROM halvex_client_state_change s JOIN halvex_client c"
                          " USING (cln_id)" +
                          where));
      for (const auto& row : confirm.rows) {
        xmlDocPtr doc = xmlReadMemory(row[0]->data(), static_cast<int>(row[0]->size()),
                                      "fragment.xml", "UTF-8", XML_PARSE_NONET);
        EXPECT_NE(doc, nullptr) << *row[0];
        // xmlFreeDoc accepts null, so the check above can be an EXPECT and the remaining fragments
        // are still looked at.
        xmlFreeDoc(doc);
      }
    }
  }
}

// Transactions: the start date holds back older ones (undated ones always come), and the bonus
// club's second client brings its transactions along.
TEST_F(SampleDataGeneratorTest, TransactionListsHonourStartDateAndSecondClient) {
  Generate(kClients, kSeed);
  PackageSession db(kSchema);
  // Both clients must have transactions and must differ. Otherwise the calls with and without the
  // second client would return the same count and could not show that the second one is included.
  const std::string client = db.Scalar(
      "SELECT c.cln_id FROM halvex_client c WHERE c.source = 4 AND"
      " c.second_cln_id <> c.cln_id AND"
      " EXISTS (SELECT 1 FROM halvex_trn t WHERE t.cln_id = c.cln_id) AND"
      " EXISTS (SELECT 1 FROM halvex_trn t WHERE t.cln_id = c.second_cln_id)"
      " ORDER BY c.cln_id LIMIT 1");
  const std::string second =
      db.Scalar("SELECT second_cln_id FROM halvex_client WHERE cln_id = " + client);
  struct Case {
    std::string call;
    std::string count_query;
  };
  // The first call passes the same client twice and must not return its transactions twice. The
  // second adds the other client's rows, and the third moves the start date to 2013, which removes
  // older rows but keeps the undated ones. The Ondrak procedure takes a single client and follows
  // the same date rule.
  const std::vector<Case> cases = {
      {"p_get_trn_list(" + client + ", " + client + ", 6, '2006-01-01', '1111011')",
       "SELECT count(*) FROM halvex_trn WHERE cln_id = " + client},
      {"p_get_trn_list(" + client + ", " + second + ", 6, '2006-01-01', '1111011')",
       "SELECT count(*) FROM halvex_trn WHERE cln_id IN (" + client + ", " + second + ")"},
      {"p_get_trn_list(" + client + ", " + second + ", 6, '2013-01-01', '1111011')",
       "SELECT count(*) FROM halvex_trn WHERE cln_id IN (" + client + ", " + second +
           ")"
           " AND (trn_dateof >= '2013-01-01' OR trn_dateof IS NULL)"},
      {"p_get_ondrak_trns(" + second + ", 1, '2013-01-01')",
       "SELECT count(*) FROM halvex_ondrak_trn WHERE cln_id = " + second +
           " AND (trn_date >= '2013-01-01' OR trn_date IS NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(std::to_string(db.FetchCursor(c.call).rows.size()), db.Scalar(c.count_query));
  }
  // Undated transactions come whatever the start date.
  const std::string undated =
      db.Scalar("SELECT min(cln_id) FROM halvex_trn WHERE trn_dateof IS NULL");
  // The start date lies far in the future so that dated rows are held back and undated ones
  // remain.
  Rows rows = db.FetchCursor("p_get_trn_list(" + undated + ", " + undated +
                             ", 1, '2099-01-01', '1111011')");
  // Guards the loop below, which would pass without checking anything if no rows came.
  EXPECT_FALSE(rows.rows.empty());
  // Index 5 depends on the column order that the catalogue test checks for p_get_trn_list.
  for (const auto& row : rows.rows) EXPECT_EQ(row[5], std::nullopt);  // trn_dateof
}

TEST_F(SampleDataGeneratorTest, RefusesABadSize) {
  PackageSession db(kSchema);
  for (const char* call : {"generate_sample_data(-1, 1)", "generate_sample_data(NULL, 1)",
                           "generate_sample_data(10, NULL)"}) {
    // A negative size, a NULL size and a NULL seed must each raise an error in the database;
    // Failure returns a value when the statement failed.
    EXPECT_TRUE(db.Failure(std::string("SELECT ") + call).has_value()) << call;
  }
  // Zero is a valid size, unlike -1, and it also clears the clients left by earlier tests.
  Generate(0, 1);  // no clients: only the reference data
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM halvex_client"), "0");
  EXPECT_NE(db.Scalar("SELECT count(*) FROM halvex_service"), "0");
}

}  // namespace
}  // namespace halvex::testing
