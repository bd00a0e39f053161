// The ClientData section against the reference package: the passes and their conditions, the
// containers of each pass, cutting a client over several parts, the field formats and their NULL
// rules, the card-level lists, the confirmations and the handling of errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "export_service/sections/client_containers.h"
#include "export_service/sections/document_sections.h"
#include "tests/export_service/sections/section_harness.h"

namespace halvex::testing {
namespace {

using Names = std::vector<std::string>;

// Element names of a Mervo client's containers in the order they are written, for a client without
// `ClientMifare`. The order matters: the card test takes everything from index 2 on as the
// containers expected from `Cards` to the end.
const Names kMervoContainers = {
    "Holders",          "Accounts",         "Cards",      "TRNs",    "DRReqs",
    "ConfDRReqs",       "DDReqs",           "ConfDDReqs", "RCLReqs", "ConfRCLReqs",
    "ConfChHolderReqs", "ConfLostCardReqs", "Ondraks"};

// Fixture for all tests below: its helpers write rows straight into the tables, and each test then
// exports them with `ExportClientData`. The helpers paste their arguments into SQL text unquoted,
// so callers pass plain numbers and ready SQL fragments only.
class ClientDataTest : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    ClearData();
  }

  // A client with plain values; source 1 Mervo, 2 Tesvar, 4 BC.
  void AddClient(int id, int source, int type, const std::string& second_id = "NULL") {
    // The values go in by column position, so a change to the table's column order must be
    // followed here. `second_id` is pasted as SQL, so "NULL" becomes a real NULL and "11" a
    // number.
    Sql("INSERT INTO halvex_client VALUES (" + std::to_string(id) + ", " + std::to_string(source) +
        ", " + std::to_string(type) + ", 'Client " + std::to_string(id) +
        "', 'R', 'c@x', '+7', 0, 1, 0, 1, 0, " + second_id + ", 1)");
  }
  void AddTrns(int client, int first_id, int count) {
    // Ids run from `first_id` to `first_id + count - 1`, and each GUID is 'G' plus the id: (11, 3,
    // 3) gives client 11 the rows G3, G4 and G5. Nothing here creates the client, which lets a
    // test give transactions to a client that has no row of its own.
    Sql("INSERT INTO halvex_trn (trn_id, cln_id, trn_guid, trn_amount, trn_dateof) SELECT i, " +
        std::to_string(client) + ", 'G' || i, i, '2013-05-05' FROM generate_series(" +
        std::to_string(first_id) + ", " + std::to_string(first_id + count - 1) + ") i");
  }
  void AddCards(int client, int first_id, int count) {
    // Card numbers are 'N' plus the id, so a test can check order and completeness by number
    // alone. The type 'T' is set on purpose: a card with a Tesvar type gets no nested purses or
    // Mifare cards, which keeps each `Card` small and even.
    Sql("INSERT INTO halvex_card (crd_id, cln_id, crd_graphnum, crd_state, tesvar_type) "
        "SELECT i, " +
        std::to_string(client) + ", 'N' || i, 1, 'T' FROM generate_series(" +
        std::to_string(first_id) + ", " + std::to_string(first_id + count - 1) + ") i");
  }

  std::string Ids(const std::string& where) {
    // string_agg gives NULL when no row matches; coalesce turns that into the empty string, which
    // is also what `ClientIds` returns for no clients. The condition "false" relies on this.
    return SqlValue(
        "SELECT coalesce(string_agg(cln_id::text, ',' ORDER BY cln_id), '') "
        "FROM halvex_client WHERE " +
        where);
  }
};

// Lists the exported client ids in document order, in the same comma form as `Ids`. Only
// neighbouring repeats are merged: 1 | 1 | 1, 2 over three parts gives "1,2", while a client that
// came back after another one would be listed twice and fail the comparison.
std::string ClientIds(const std::vector<Part>& parts) {
  std::string ids;
  std::string last;
  for (const XNode* c : Clients(parts)) {
    // A client repeated at the start of the next part is one client.
    if (c->Attr("ID") == last) continue;
    last = c->Attr("ID");
    ids += (ids.empty() ? "" : ",") + last;
  }
  return ids;
}

// Counts whole lines equal to `line`; a longer line that merely begins with it does not count.
size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Runs the same data through every `source_data` case and checks which passes ran, which clients
// came out and which containers they hold. Expected ids are read back from the table, so the
// checks do not depend on what `Generate` inserted.
TEST_F(ClientDataTest, SourceDataChoosesThePasses) {
  Generate(80);
  across_runs_.has_active_discount = true;
  struct Case {
    int source;
    std::string where;  // the clients expected, in order: Mervo, then Tesvar
    Names passes;
  };
  // 0 runs two passes, but its condition names only the Mervo clients; the Tesvar ones are
  // appended below. 3 and 5 select no pass, and must still give one part with an empty root.
  const std::vector<Case> cases = {
      {1, "source = 1", {"Mervo"}},
      {2, "source = 2", {"Tesvar"}},
      {0, "source = 1", {"Mervo", "Tesvar"}},
      {4, "source = 4", {"BC"}},
      {3, "false", {}},
      {5, "false", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SourceData " + std::to_string(c.source));
    settings_.source_data = c.source;
    // The journal keeps growing over the loop, so the count before the export marks where this
    // case's own lines begin.
    const size_t lines_before = JournalLines().size();
    std::vector<Part> parts = ExportClientData();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_FALSE(parts[0].more);
    const XNode& root = parts[0].root;
    EXPECT_EQ(root.name, "ClientData");
    EXPECT_EQ(root.Attr("EmitentID"), "15");
    EXPECT_EQ(root.Attr("FilialNum"), "1");
    // One attribute more than the two checked by name, so an attribute added to or dropped from
    // the root is noticed here.
    EXPECT_EQ(root.attributes.size(), 3u);
    std::string expected = Ids(c.where);
    // Appended rather than selected in one query, because `Ids` sorts by id over the whole result
    // while the export puts every Mervo client before the first Tesvar one, whatever their ids.
    if (c.source == 0) expected += "," + Ids("source = 2");
    EXPECT_EQ(ClientIds(parts), expected);

    std::vector<std::string> lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));
    for (const char* pass : {"Mervo", "Tesvar", "BC"}) {
      const bool runs = std::find(c.passes.begin(), c.passes.end(), pass) != c.passes.end();
      // A pass that is chosen writes its line exactly once, and one that is not chosen leaves no
      // trace, not even an empty start and end pair.
      EXPECT_EQ(Count(lines, std::string("  ") + pass + " (Start):"), runs ? 1u : 0u) << pass;
      EXPECT_EQ(Count(lines, std::string("  ") + pass + " (End):"), runs ? 1u : 0u) << pass;
    }
    // "Client ID" lines come from the Mervo pass only. Every container a client holds says
    // that it is complete and how many rows it wrote.
    size_t mervo_clients = 0;
    for (const XNode* client : Clients(parts)) {
      const std::string source =
          SqlValue("SELECT source FROM halvex_client WHERE cln_id = " + client->Attr("ID"));
      const std::string type = client->Attr("Type");
      if (source == "1") ++mervo_clients;
      EXPECT_FALSE(client->children.empty()) << "client " << client->Attr("ID");
      // Both sides are booleans, so this checks presence and absence at once: `ClientMifare`
      // belongs to Mervo clients of type 1 and to no others.
      EXPECT_EQ(client->Child("ClientMifare") != nullptr, source == "1" && type == "1");
      EXPECT_EQ(client->Child("ADClientsParams") != nullptr, source == "2");
      EXPECT_EQ(client->Has("Phone"), source == "2");
      // `Phone` is the eleventh attribute, written for Tesvar clients alone; the other sources
      // have ten.
      EXPECT_EQ(client->attributes.size(), source == "2" ? 11u : 10u);
      for (const XNode& container : client->children) {
        EXPECT_EQ(container.Attr("DataType"), "3") << container.name;
        // Only the presence of the total is checked, since the number depends on the generated
        // rows. The compared text is what stands for an absent attribute.
        EXPECT_NE(container.Attr("DataTypeTotal"), "<missing>") << container.name;
      }
    }
    size_t id_lines = 0;
    // rfind with position 0 is a prefix test, and its boolean result adds 0 or 1 to the sum.
    for (const std::string& l : lines) id_lines += l.rfind("  Client ID: ", 0) == 0;
    EXPECT_EQ(id_lines, mervo_clients);
  }
}

// The design name of a container's journal lines, by its element (the containers' table).
const ClientContainerDef& ContainerOf(const std::string& element) {
  // Walks the enumeration as plain integers, so the enumerators have to run without gaps from 0 to
  // `kClientContainerCount - 1`.
  for (int i = 0; i < kClientContainerCount; ++i) {
    const ClientContainerDef& def = ClientContainerAt(static_cast<ClientContainer>(i));
    if (element == def.element) return def;
  }
  // ADD_FAILURE marks the test as failed without leaving the function, which still owes its caller
  // a reference; the holders' entry serves as that filler.
  ADD_FAILURE() << "no container " << element;
  return ClientContainerAt(kHolders);
}

// With extended logs each pass writes its start and end lines, and inside them every container
// that a client of the pass holds writes its start and end lines around its rows, in the order
// of the containers in the part.
TEST_F(ClientDataTest, JournalLinesOfThePassesAndContainers) {
  // The Mervo client has type 1 and the Tesvar client meets an active discount, so the two
  // containers that depend on a condition, `ClientMifare` and `ADClientsParams`, take part as
  // well.
  AddClient(1, 1, 1);
  AddClient(2, 2, 2);
  AddCards(1, 1, 3);
  AddTrns(2, 1, 2);
  across_runs_.has_active_discount = true;
  settings_.source_data = 0;
  std::vector<Part> parts = ExportClientData();
  ASSERT_EQ(parts.size(), 1u);
  const std::vector<const XNode*> clients = Clients(parts);
  ASSERT_EQ(clients.size(), 2u);
  // The expected journal is built from the containers actually found in the part. This ties the
  // order of the lines to the order of the elements, and the comparison of the whole list also
  // rules out any extra line.
  Names expected;
  const char* passes[] = {"Mervo", "Tesvar"};
  for (size_t pass = 0; pass < 2; ++pass) {
    expected.push_back(std::string("  ") + passes[pass] + " (Start):");
    // Only the Mervo pass names its clients, so the Tesvar client gets no such line.
    if (pass == 0) expected.push_back("  Client ID: 1");
    for (const XNode& container : clients[pass]->children) {
      // The start and end lines take their names from two separate fields of the definition, so
      // one must not be used for both.
      const ClientContainerDef& def = ContainerOf(container.name);
      expected.push_back(std::string("     Generating ") + def.log_start + " (Start)");
      expected.push_back(std::string("     Generating ") + def.log_end + " (End)");
    }
    expected.push_back(std::string("  ") + passes[pass] + " (End):");
  }
  EXPECT_EQ(parts[0].lines, expected);
  // What the containers wrote for the rows given: one element a row, counted.
  EXPECT_EQ(clients[0]->Child("Cards")->Children("Card").size(), 3u);
  // Three cards were added for client 1, so the total is "3".
  EXPECT_EQ(clients[0]->Child("Cards")->Attr("DataTypeTotal"), "3");
  EXPECT_EQ(clients[1]->Child("TRNs")->Children("TRN").size(), 2u);
  EXPECT_EQ(clients[1]->Child("TRNs")->Attr("DataTypeTotal"), "2");
  // A container without rows is still written, with a total of "0"; it is not left out.
  EXPECT_EQ(clients[1]->Child("Holders")->Attr("DataTypeTotal"), "0");

  // Without extended logs only the pass lines remain.
  settings_.extended_logs = false;
  // The same settings object and data are used again; only the journal may change, and the "Client
  // ID" line goes together with the container lines.
  parts = ExportClientData();
  EXPECT_EQ(parts[0].lines,
            (Names{"  Mervo (Start):", "  Mervo (End):", "  Tesvar (Start):", "  Tesvar (End):"}));
}

// Exports one Tesvar client twice, with the discount off and then on. The rows are there both
// times, so only the flag decides whether the container appears.
TEST_F(ClientDataTest, DiscountParametersOnlyWithTheActiveDiscount) {
  AddClient(1, 2, 2);
  // The second row has neither birth date nor sex, to show that a NULL still produces its element.
  Sql("INSERT INTO halvex_ad_client_param VALUES (1, 1, '1980-02-03 04:05:06', 'M'),"
      " (2, 1, NULL, NULL)");
  settings_.source_data = 2;
  across_runs_.has_active_discount = false;
  std::vector<Part> parts = ExportClientData();
  EXPECT_EQ(Clients(parts)[0]->Child("ADClientsParams"), nullptr);

  across_runs_.has_active_discount = true;
  parts = ExportClientData();
  const XNode* params = Clients(parts)[0]->Child("ADClientsParams");
  ASSERT_NE(params, nullptr);
  // Two rows: their elements alternate, nothing groups them.
  EXPECT_EQ(params->ChildNames(), (Names{"Ad_birth", "Ad_sex", "Ad_birth", "Ad_sex"}));
  EXPECT_EQ(params->children[0].text, "03-02-1980 04:05:06");
  EXPECT_EQ(params->children[1].text, "M");
  // A NULL in this date format is written as the zero date, while the NULL text after it stays
  // empty.
  EXPECT_EQ(params->children[2].text, "30-12-1899 00:00:00");
  EXPECT_EQ(params->children[3].text, "");
  // The total counts rows, not elements: two rows gave four elements, and the value is "2".
  EXPECT_EQ(params->Attr("DataTypeTotal"), "2");
}

// With SourceData 0 the Tesvar condition is taken after the Mervo pass of the same call: the
// Tesvar clients begin in the part where the Mervo clients end.
TEST_F(ClientDataTest, TesvarPassStartsInThePartWhereTheMervoPassEnds) {
  // Clients 1 to 11 are Mervo and 12 to 30 Tesvar, so the id alone tells which pass wrote a
  // client.
  for (int id = 1; id <= 30; ++id) AddClient(id, id <= 11 ? 1 : 2, 2);
  settings_.source_data = 0;
  // The limit has to be small enough that the Mervo clients alone need more than one part;
  // otherwise the hand-over would happen in the first part and prove little. An assertion below
  // guards this.
  settings_.max_part_size = AcceptedPartSize(4000);
  std::vector<Part> parts = ExportClientData();
  ASSERT_GE(parts.size(), 3u);
  // `parts.size()` stands for "not found" in the two minimum searches. If no Tesvar client or
  // start line turns up, the value is no valid part index and the comparisons at the end fail.
  size_t last_mervo_part = 0, first_tesvar_part = parts.size(), tesvar_start_part = parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    for (const XNode* c : parts[i].root.Children("Client")) {
      const int id = std::stoi(c->Attr("ID"));
      // Parts are visited in order, so the last assignment leaves the highest part that holds a
      // Mervo client.
      if (id <= 11) last_mervo_part = i;
      if (id > 11) first_tesvar_part = std::min(first_tesvar_part, i);
    }
    if (Count(parts[i].lines, "  Tesvar (Start):") > 0) {
      // The minimum keeps the first part with a Tesvar start line. A pass that goes on in a later
      // part may write its start line there again, so later hits must not move the value.
      tesvar_start_part = std::min(tesvar_start_part, i);
      // Once the Tesvar pass has started, the Mervo pass does not run again.
      EXPECT_EQ(Count(parts[i].lines, "  Mervo (Start):"), i == tesvar_start_part ? 1u : 0u);
    }
  }
  ASSERT_GT(last_mervo_part, 0u);  // the Mervo pass itself needed more than one part
  EXPECT_EQ(tesvar_start_part, last_mervo_part);
  EXPECT_EQ(first_tesvar_part, last_mervo_part);
  // Mervo has the lower ids here, so the plain id order of the whole table is also the order of
  // the two passes.
  EXPECT_EQ(ClientIds(parts), Ids("true"));
}

// A client whose cards do not fit: the part ends inside `Cards`; the next parts hold a new
// `Client` element of the same client with `Cards` only, and the containers after it come in
// the part where the cards end.
TEST_F(ClientDataTest, ClientCardsSpanSeveralParts) {
  // Client 2 has no cards and only shows that the export moves on once the first client is
  // complete.
  AddClient(1, 1, 2);
  AddClient(2, 1, 2);
  // Rows are placed on both sides of the cards: holders and an account before them, a request
  // after them. This shows that the earlier containers are not repeated and the later ones are not
  // lost.
  Sql("INSERT INTO halvex_holder VALUES (1, 1, 'H1'), (2, 1, 'H2');"
      "INSERT INTO halvex_account (acc_id, cln_id, acc_srv_id, acc_balance) VALUES (1, 1, 3, 2.5)");
  AddCards(1, 1, 40);
  Sql("INSERT INTO halvex_dr_request (row_id, cln_id, dr_request_id) VALUES (1, 1, 5)");
  settings_.source_data = 1;
  settings_.max_part_size = AcceptedPartSize(1024);
  std::vector<Part> parts = ExportClientData();
  ASSERT_GE(parts.size(), 3u);

  std::vector<std::string> cards;
  size_t parts_of_client_1 = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    std::vector<const XNode*> clients = parts[i].root.Children("Client");
    ASSERT_FALSE(clients.empty());
    const XNode* client = clients[0];
    // Client 1 can open several parts, but once another client opens one, client 1 is finished and
    // nothing is left to check.
    if (client->Attr("ID") != "1") break;
    ++parts_of_client_1;
    EXPECT_EQ(client->Attr("Name"), "Client 1");  // the same attributes each time
    const XNode* c = client->Child("Cards");
    ASSERT_NE(c, nullptr);
    // Collected over all parts, so that the pieces can be checked as one list after the loop.
    for (const XNode* card : c->Children("Card")) cards.push_back(card->Attr("Num"));
    if (c->Attr("DataType") != "3") {
      EXPECT_TRUE(parts[i].more);
      // The limit is a threshold for ending a part, not a cap: a part that was cut has reached it
      // and may have gone past it.
      EXPECT_GE(parts[i].length, 1024u);
      EXPECT_EQ(clients.size(), 1u);
      // The total is known only when the last row has been read, so an unfinished piece carries
      // none.
      EXPECT_FALSE(c->Has("DataTypeTotal"));
      EXPECT_EQ(client->ChildNames(),
                i == 0 ? (Names{"Holders", "Accounts", "Cards"}) : (Names{"Cards"}));
      // `DataType` tells the reader where a piece belongs: "1" opens a container that goes on, "2"
      // continues it, "3" completes it.
      EXPECT_EQ(c->Attr("DataType"), i == 0 ? "1" : "2");
    } else {
      EXPECT_GT(i, 0u);
      EXPECT_EQ(c->Attr("DataType"), "3");
      // The total covers the container over all its parts, not the cards of this last piece.
      EXPECT_EQ(c->Attr("DataTypeTotal"), "40");
      // Index 2 skips `Holders` and `Accounts`, which were completed in the first part; the rest,
      // from `Cards` on, belongs to the part where the cards end.
      Names after(kMervoContainers.begin() + 2, kMervoContainers.end());
      EXPECT_EQ(client->ChildNames(), after);
      EXPECT_EQ(client->Child("DRReqs")->Children("DRReq").size(), 1u);
    }
  }
  EXPECT_GE(parts_of_client_1, 3u);
  ASSERT_EQ(cards.size(), 40u);
  // Comparing each position with its number catches a card lost at a cut, one written twice and
  // one out of order.
  for (size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i], "N" + std::to_string(i + 1));
  EXPECT_EQ(ClientIds(parts), "1,2");
  EXPECT_FALSE(parts.back().more);
}

// `TRNs` is tested on the shared row tick, so a part runs past the limit until the tick.
TEST_F(ClientDataTest, ClientTransactionsSpanSeveralParts) {
  AddClient(1, 2, 2);
  AddClient(2, 2, 2);
  AddTrns(1, 1, 2500);
  // One row after the transactions, so that the containers behind `TRNs` have something to write
  // in the part where it ends.
  Sql("INSERT INTO halvex_ondrak_trn (ondrak_id, cln_id, trn_guid) VALUES (1, 1, 'O1')");
  settings_.source_data = 2;
  settings_.max_part_size = AcceptedPartSize(1024);
  // The tick is shared between runs and sections, so it is set to a known position; the exact row
  // counts below depend on it.
  across_runs_.row_tick.Restart(0);
  std::vector<Part> parts = ExportClientData();
  // The part where the transactions end is full: the next client opens a fourth part.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(ClientIds(parts), "1,2");
  EXPECT_EQ(parts[3].root.Children("Client")[0]->Attr("ID"), "2");

  const Names types = {"1", "2", "3"};
  // 1001 + 1001 + 498 = 2500. The parts reach the size limit long before these counts, so the tick
  // decides where the first two end.
  const std::vector<size_t> rows = {1001, 1001, 498};
  std::vector<std::string> guids;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    const XNode* client = parts[i].root.Children("Client")[0];
    EXPECT_EQ(client->Attr("ID"), "1");
    const XNode* trns = client->Child("TRNs");
    ASSERT_NE(trns, nullptr);
    EXPECT_EQ(trns->Attr("DataType"), types[i]);
    EXPECT_EQ(trns->Children("TRN").size(), rows[i]);
    for (const XNode* t : trns->Children("TRN")) guids.push_back(t->ChildText("Trn_GUID"));
  }
  // Containers already completed appear in the first part only. The second part holds nothing but
  // the middle piece of `TRNs`, and the third its end and the containers after it.
  EXPECT_EQ(parts[0].root.Children("Client")[0]->ChildNames(), (Names{"Holders", "Cards", "TRNs"}));
  EXPECT_EQ(parts[1].root.Children("Client")[0]->ChildNames(), Names{"TRNs"});
  EXPECT_EQ(parts[2].root.Children("Client")[0]->ChildNames(),
            (Names{"TRNs", "ConfLostCardReqs", "Ondraks"}));
  EXPECT_EQ(parts[2].root.Children("Client")[0]->Child("TRNs")->Attr("DataTypeTotal"), "2500");
  // Client 2 must not start here, because this part is already over its limit when client 1 is
  // complete.
  EXPECT_EQ(parts[2].root.Children("Client").size(), 1u);
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(parts[i].length, 1024u);
  ASSERT_EQ(guids.size(), 2500u);
  // The GUIDs follow the inserted ids, so this proves that no row was skipped or repeated at
  // either cut.
  for (size_t i = 0; i < guids.size(); ++i) EXPECT_EQ(guids[i], "G" + std::to_string(i + 1));
}

// A client whose `Client` element alone brings the part to the limit: the size test alone would
// let no row of the container left open be written, part after part. The container that goes on
// from the previous part writes its first row in any case, so every part makes progress.
TEST_F(ClientDataTest, ClientLargerThanThePartLimitStillMakesProgress) {
  // An ampersand becomes `&amp;`, five characters, so 200 of them take 1000. The text is used for
  // two attributes, and the `Client` start tag alone passes 2000 characters against a limit of
  // about 1024.
  const std::string amps(200, '&');  // 1000 characters once escaped
  Sql("INSERT INTO halvex_client VALUES (1, 1, 2, '" + amps + "', '" + amps +
      "', NULL, NULL, "
      "0, 0, 0, 0, 0, NULL, 1)");
  AddClient(2, 1, 2);
  // Two containers with rows, one at the start and one further on, so that progress is checked in
  // both and not just in the first container.
  Sql("INSERT INTO halvex_holder SELECT i, 1, 'H' || i FROM generate_series(1, 5) i;"
      "INSERT INTO halvex_dr_request (row_id, cln_id, dr_request_id) "
      "SELECT i, 1, i FROM generate_series(1, 3) i");
  settings_.source_data = 1;
  settings_.max_part_size = AcceptedPartSize(1024);
  std::vector<Part> parts = ExportClientData(50);
  ASSERT_FALSE(parts.empty());
  // The export has to finish by itself: the last part must not announce a further one.
  EXPECT_FALSE(parts.back().more);

  std::vector<std::string> holders, requests;
  for (const XNode* client : Clients(parts)) {
    // With so tight a limit, a part may hold only some containers of the client, so a missing one
    // is skipped here and the pieces are put together over all parts.
    if (const XNode* h = client->Child("Holders")) {
      for (const XNode& e : h->children) holders.push_back(e.text);
    }
    if (const XNode* r = client->Child("DRReqs")) {
      for (const XNode* e : r->Children("DRReq")) requests.push_back(e->Attr("DR_Request_ID"));
    }
  }
  // Every row comes out exactly once and in order, although the `Client` element is repeated with
  // each part.
  EXPECT_EQ(holders, (Names{"H1", "H2", "H3", "H4", "H5"}));
  EXPECT_EQ(requests, (Names{"1", "2", "3"}));
  EXPECT_EQ(ClientIds(parts), "1,2");
}

TEST_F(ClientDataTest, NullValuesInTheirFormats) {
  // Each insert gives only keys and links and leaves the other columns NULL. The card also has no
  // Tesvar type, which is what allows its purse and Mifare card to be written. The confirmation
  // rows have a NULL id.
  Sql("INSERT INTO halvex_client (cln_id, source, cln_type) VALUES (1, 1, 2);"
      "INSERT INTO halvex_account (acc_id, cln_id) VALUES (1, 1);"
      "INSERT INTO halvex_card (crd_id, cln_id, crd_graphnum) VALUES (1, 1, 'C1');"
      "INSERT INTO halvex_purse (prs_id, crd_id) VALUES (1, 1);"
      "INSERT INTO halvex_mifare_card (mif_id, crd_graphnum) VALUES (1, 'C1');"
      "INSERT INTO halvex_trn (trn_id, cln_id) VALUES (1, 1);"
      "INSERT INTO halvex_dr_request (row_id, cln_id) VALUES (1, 1);"
      "INSERT INTO halvex_oil_request (row_id, cln_id) VALUES (1, 1);"
      "INSERT INTO halvex_ondrak_trn (ondrak_id, cln_id) VALUES (1, 1);"
      "INSERT INTO halvex_web_dr_request (dr_request_id, client_id) VALUES (NULL, 1);"
      "INSERT INTO halvex_lost_card_request (lost_card_req_id, client_id) VALUES (NULL, 1)");
  settings_.source_data = 1;
  std::vector<Part> parts = ExportClientData();
  ASSERT_EQ(parts.size(), 1u);
  const XNode* client = Clients(parts)[0];

  // `int` gives "0", `str` "", `num` "0", `dt` the zero date, `dt?` "", `var` no element.
  EXPECT_EQ(client->Attr("InBL"), "0");
  EXPECT_EQ(client->Attr("Name"), "");
  const XNode* account = client->Child("Accounts")->Child("Account");
  // The elements of an account are all present although none has a value; a NULL changes the text,
  // not the structure.
  EXPECT_EQ(account->ChildNames(),
            (Names{"ServiceID", "Balance", "DLInformBarrier", "DLAlarmBarrier", "MLInformBarrier",
                   "MLAlarmBarrier", "TimeCredit"}));
  for (const XNode& c : account->children) EXPECT_EQ(c.text, "0") << c.name;

  const XNode* card = client->Child("Cards")->Child("Card");
  EXPECT_EQ(card->Attr("State"), "0");
  EXPECT_EQ(card->Attr("BonusSize"), "0");
  // Next to `BonusSize`, which gives "0", this attribute stays empty: the format belongs to the
  // field and cannot be guessed from its name.
  EXPECT_EQ(card->Attr("Current_Bonus"), "");
  EXPECT_EQ(card->Attr("Expiry_Date"), "");
  const XNode* purse = card->Child("Purse");
  ASSERT_NE(purse, nullptr);
  EXPECT_EQ(purse->ChildText("Quota_Type"), "0");
  EXPECT_EQ(purse->ChildText("Balance"), "0");
  const XNode* mifare = card->Child("Mifare");
  ASSERT_NE(mifare, nullptr);
  EXPECT_EQ(mifare->ChildNames(),
            (Names{"MifCrdNum", "MifCrdSerialNum", "MifDays", "MifTimeFrom", "MifTimeTo",
                   "MifPetrolTank", "MifVehicleName", "MifVehicleNumber"}));
  EXPECT_EQ(mifare->ChildText("MifVehicleName"), "");
  EXPECT_EQ(mifare->ChildText("MifTimeFrom"), "0");
  EXPECT_EQ(mifare->ChildText("MifPetrolTank"), "0");

  const XNode* trn = client->Child("TRNs")->Child("TRN");
  // Twenty elements remain, against 28 for the fully filled row in the next test. The missing
  // ones, such as `Schema_Number`, `Trn_Bonus` and `RfidNum`, use the format that drops the
  // element on NULL.
  EXPECT_EQ(trn->ChildNames(),
            (Names{"Trn_GUID",       "EmitentID",   "POSID",          "TerminalID",
                   "Card_Number",    "Date_Of",     "ServiceID",      "CurrencyID",
                   "Amount",         "Cost_On_POS", "Cost_Client",    "Price_On_POS",
                   "Price_Client",   "Delta_Price", "Delta_Cost",     "Pos_Delta_Price",
                   "Pos_Delta_Cost", "Trn_Number",  "Discount_Value", "Discount_Type"}));
  EXPECT_EQ(trn->ChildText("Date_Of"), "30-12-1899 00:00:00");
  EXPECT_EQ(trn->ChildText("Amount"), "0");
  EXPECT_EQ(trn->ChildText("Trn_GUID"), "");

  const XNode* dr = client->Child("DRReqs")->Child("DRReq");
  // Attributes of a request are never dropped: all nine are there, empty where the value is NULL.
  EXPECT_EQ(dr->attributes.size(), 9u);
  for (const char* a : {"DR_Request_ID", "Date_Begin", "Date_End", "Price", "Date_Of_Answer"}) {
    // `Price` is in this list too, so the price of a request is empty on NULL, while the price of
    // an `Ondrak` row becomes "0".
    EXPECT_EQ(dr->Attr(a), "") << a;
  }
  EXPECT_EQ(client->Child("RCLReqs")->Child("RCLReq")->attributes.size(), 7u);
  const XNode* ondrak = client->Child("Ondraks")->Child("Ondrak");
  EXPECT_EQ(ondrak->ChildNames(), (Names{"OndrakGUID", "Ondrak139GUID", "OndrakGdsCode",
                                         "OndrakGdsName", "OndrakAmount", "OndrakPrice"}));
  EXPECT_EQ(ondrak->ChildText("Ondrak139GUID"), "");
  EXPECT_EQ(ondrak->ChildText("OndrakPrice"), "0");
  // A confirmation without id is named by its prefix alone.
  EXPECT_EQ(client->Child("ConfDRReqs")->ChildNames(), Names{"DR"});
  EXPECT_EQ(client->Child("ConfLostCardReqs")->ChildNames(), Names{"LstCrd"});
  // Empty containers: "3" and "0".
  EXPECT_EQ(client->Child("Holders")->Attr("DataType"), "3");
  EXPECT_EQ(client->Child("Holders")->Attr("DataTypeTotal"), "0");
}

TEST_F(ClientDataTest, ValuesInTheirFormats) {
  // The counterpart of the NULL test: filled rows with decimals, negatives, Cyrillic text and XML
  // special characters. Most inserts have no column list, so each value's position decides which
  // field it reaches.
  Sql("INSERT INTO halvex_client VALUES (1, 1, 1, 'ООО \"Рога & копыта\" <1> ✓', 'Отчёт', "
      "'a@b', NULL, 1, 0, 1, 0, 1, NULL, 1);"
      "INSERT INTO halvex_account VALUES (1, 1, 4, 1234.5, 0.1, 100, -2.25, 0, 7);"
      "INSERT INTO halvex_trn VALUES (1, 1, 'GUID1', 15, 7, 3, '4444', '2012-06-14 15:46:48', 2, "
      "643, 1.5, 10, 11, 12, 13, 0.5, -0.5, 1, 2, 3, 4, 5.25, 6, 1, 2, 3, 0, 'Коммент & <x>', "
      "12345, 'RF1', NULL, NULL);"
      "INSERT INTO halvex_dr_request VALUES (1, 1, 17, 2, 3, '2012-06-14 15:46:48', NULL, 4, 5, "
      "99.5, '2013-01-01', NULL);"
      "INSERT INTO halvex_ondrak_trn VALUES (1, 1, NULL, 'OG', 'O139', 'GD', 'Бензин', 1.5, 49.9, "
      "NULL, NULL);"
      "INSERT INTO halvex_mifare_card VALUES (1, NULL, 1, '77', 'S7', '1111100', 8, 20, 40.5, "
      "'ГАЗель', 'A123BC')");
  settings_.source_data = 1;
  std::vector<Part> parts = ExportClientData();
  const XNode* client = Clients(parts)[0];
  // Quotes, ampersands, angle brackets and non-ASCII characters must come back unchanged after
  // escaping and parsing.
  EXPECT_EQ(client->Attr("Name"), "ООО \"Рога & копыта\" <1> ✓");
  EXPECT_EQ(client->Attr("RptName"), "Отчёт");
  EXPECT_EQ(client->Attr("InBL"), "1");

  const XNode* account = client->Child("Accounts")->Child("Account");
  // Decimals are written with a comma and without padding: 1234.5 gives "1234,5", 100 stays "100".
  // The first two values of the row are its keys and are not exported, so the list starts with the
  // third, 4.
  const Names account_values = {"4", "1234,5", "0,1", "100", "-2,25", "0", "7"};
  for (size_t i = 0; i < account_values.size(); ++i) {
    EXPECT_EQ(account->children[i].text, account_values[i]) << account->children[i].name;
  }
  const XNode* trn = client->Child("TRNs")->Child("TRN");
  // The twenty fixed elements plus the eight that are written only when they have a value.
  EXPECT_EQ(trn->children.size(), 28u);
  EXPECT_EQ(trn->ChildText("Date_Of"), "14-06-2012 15:46:48");
  EXPECT_EQ(trn->ChildText("Amount"), "1,5");
  EXPECT_EQ(trn->ChildText("Delta_Cost"), "-0,5");
  EXPECT_EQ(trn->ChildText("Schema_Number"), "3");
  EXPECT_EQ(trn->ChildText("Trn_Number"), "4");         // TRN_TYPE
  EXPECT_EQ(trn->ChildText("Discount_Value"), "5,25");  // DISCOUNT_PERCENT
  EXPECT_EQ(trn->ChildText("Trn_Bonus"), "1");
  EXPECT_EQ(trn->ChildText("Trn_CashPay"), "0");  // a zero is a value, not a NULL
  EXPECT_EQ(trn->ChildText("AccTrnComment"), "Коммент & <x>");
  EXPECT_EQ(trn->ChildText("RfidNum"), "RF1");

  const XNode* dr = client->Child("DRReqs")->Child("DRReq");
  EXPECT_EQ(dr->Attr("DR_Request_ID"), "17");
  EXPECT_EQ(dr->Attr("Date_Begin"), "14-06-2012 15:46:48");
  EXPECT_EQ(dr->Attr("Date_End"), "");
  EXPECT_EQ(dr->Attr("Price"), "99,5");
  // A date without a time is still written with one, as midnight.
  EXPECT_EQ(dr->Attr("Date_Of_Answer"), "01-01-2013 00:00:00");

  const XNode* ondrak = client->Child("Ondraks")->Child("Ondrak");
  EXPECT_EQ(ondrak->ChildText("OndrakAmount"), "1,5");
  EXPECT_EQ(ondrak->ChildText("OndrakGdsName"), "Бензин");
  // The client was inserted with type 1, without which this container would not exist.
  const XNode* mifare = client->Child("ClientMifare")->Child("Mifare");
  ASSERT_NE(mifare, nullptr);
  EXPECT_EQ(mifare->ChildText("MifVehicleName"), "ГАЗель");
  EXPECT_EQ(mifare->ChildText("MifPetrolTank"), "40,5");
  EXPECT_EQ(mifare->ChildText("MifTimeTo"), "20");
}

// Checks which attributes a card has and which lists are nested in it, for a Mervo and a
// bonus-club client, both with and without the active discount.
TEST_F(ClientDataTest, CardAttributesAndNestedLists) {
  AddClient(1, 1, 2);  // a private person of the Mervo pass
  AddClient(2, 4, 6);  // a private person of the bonus club
  // Rows that must not show up are included on purpose. A2 has a purse and a Mifare card but also
  // a Tesvar type, A1 has a bonus card although its client is not in the bonus club, and B1 has a
  // Mifare card although its client is.
  Sql("INSERT INTO halvex_card (crd_id, cln_id, crd_graphnum, tesvar_type, ad_bonus, "
      "ad_begin_of_period, expiry_date) VALUES"
      " (1, 1, 'A1', NULL, 5.5, NULL, '2014-02-03'),"
      " (2, 1, 'A2', 'TT', NULL, '2013-03-04 05:06:07', NULL),"
      " (3, 2, 'B1', NULL, NULL, NULL, NULL);"
      "INSERT INTO halvex_purse (prs_id, crd_id, prs_srv_id) VALUES (1, 1, 9), (2, 1, 8),"
      " (3, 2, 7), (4, 3, 6);"
      "INSERT INTO halvex_mifare_card (mif_id, crd_graphnum, card_num) VALUES (1, 'A1', 'M1'),"
      " (2, 'A2', 'M2'), (3, 'B1', 'M3');"
      "INSERT INTO halvex_bonus_card (bcrd_id, crd_graphnum, tesvar_type, expiry_date) VALUES"
      " (1, 'B1', 'X', NULL), (2, 'A1', 'Y', '2012-01-01')");

  for (bool discount : {false, true}) {
    SCOPED_TRACE(discount ? "active discount" : "no active discount");
    across_runs_.has_active_discount = discount;
    std::vector<Part> parts;
    settings_.source_data = 1;
    parts = ExportClientData();
    std::vector<const XNode*> cards = Clients(parts)[0]->Child("Cards")->Children("Card");
    ASSERT_EQ(cards.size(), 2u);
    Names attributes;
    for (const auto& [name, value] : cards[0]->attributes) attributes.push_back(name);
    // Attribute order is part of the check, so the whole list of names is compared and not just
    // its members.
    Names expected = {"Num",
                      "State",
                      "CardHolder",
                      "Bonus_Exists",
                      "BonusSize",
                      "Bonus_Quota",
                      "Tesvar_Type",
                      "Current_Bonus",
                      "Max_Bonus",
                      "Old_Bonus",
                      "Discont_Percent",
                      "Expiry_Date",
                      "Max_Consumption",
                      "PetrolTank"};
    // The discount adds its two attributes at the end, making 16 of 14; without it they are absent
    // rather than empty.
    if (discount) {
      expected.push_back("Ad_bonus");
      expected.push_back("Ad_begin_of_period");
      EXPECT_EQ(cards[0]->Attr("Ad_bonus"), "5,5");
      // This date is empty on NULL, unlike the transaction date, which falls back to the zero
      // date.
      EXPECT_EQ(cards[0]->Attr("Ad_begin_of_period"), "");
      EXPECT_EQ(cards[1]->Attr("Ad_begin_of_period"), "04-03-2013 05:06:07");
    }
    EXPECT_EQ(attributes, expected);
    EXPECT_EQ(cards[0]->Attr("Expiry_Date"), "03-02-2014 00:00:00");
    // No Tesvar type: purses, then Mifare cards; with a Tesvar type neither.
    EXPECT_EQ(cards[0]->ChildNames(), (Names{"Purse", "Purse", "Mifare"}));
    // Purses keep their order: the first belongs to service 9, the second to service 8.
    EXPECT_EQ(cards[0]->Children("Purse")[1]->ChildText("ServiceID"), "8");
    EXPECT_EQ(cards[0]->Child("Mifare")->ChildText("MifCrdNum"), "M1");
    EXPECT_TRUE(cards[1]->children.empty());

    // A bonus-club client: purses and bonus cards, never Mifare cards.
    settings_.source_data = 4;
    parts = ExportClientData();
    const XNode* bc_card = Clients(parts)[0]->Child("Cards")->Child("Card");
    EXPECT_EQ(bc_card->ChildNames(), (Names{"Purse", "BonusCard"}));
    const XNode* bonus = bc_card->Child("BonusCard");
    EXPECT_EQ(bonus->attributes.size(), 6u);
    EXPECT_EQ(bonus->Attr("Tesvar_Type"), "X");
    EXPECT_EQ(bonus->Attr("Expiry_Date"), "");
  }
}

// The BC pass gives `P_GET_TRN_LIST` the row's SECOND_CLN_ID as the second client.
TEST_F(ClientDataTest, BonusClubTransactionsIncludeTheSecondClient) {
  // Client 11 gets transactions below but no client row, so its rows can reach the export only
  // through client 10.
  AddClient(10, 4, 5, "11");
  AddClient(12, 4, 5, "NULL");
  AddTrns(10, 1, 2);
  AddTrns(11, 3, 3);
  AddTrns(12, 6, 1);
  settings_.source_data = 4;
  std::vector<Part> parts = ExportClientData();
  std::vector<const XNode*> clients = Clients(parts);
  ASSERT_EQ(clients.size(), 2u);
  Names guids;
  for (const XNode* t : clients[0]->Child("TRNs")->Children("TRN")) {
    guids.push_back(t->ChildText("Trn_GUID"));
  }
  // Two transactions of client 10 and three of client 11, merged into one list.
  EXPECT_EQ(guids, (Names{"G1", "G2", "G3", "G4", "G5"}));
  // A NULL second client adds nothing: client 12 has only its own transaction, G6.
  EXPECT_EQ(clients[1]->Child("TRNs")->Attr("DataTypeTotal"), "1");
  // A bonus-club client has neither of these containers at all, not even an empty one.
  EXPECT_EQ(clients[0]->Child("ConfChHolderReqs"), nullptr);
  EXPECT_EQ(clients[0]->Child("Ondraks"), nullptr);
}

TEST_F(ClientDataTest, ConfirmationsAreNamedByPrefixAndId) {
  AddClient(1, 1, 2);
  // The ids 17 and 4 are inserted in descending order, so that the result shows row order and not
  // a sort by id.
  Sql("INSERT INTO halvex_web_dr_request (dr_request_id, client_id) VALUES (17, 1), (4, 1);"
      "INSERT INTO halvex_web_dd_request (dd_request_id, client_id) VALUES (5, 1);"
      "INSERT INTO halvex_web_oil_request (oil_request_id, client_id) VALUES (8, 1);"
      "INSERT INTO halvex_ch_holder_request (ch_card_holder_req_id, client_id) VALUES (3, 1);"
      "INSERT INTO halvex_lost_card_request (lost_card_req_id, client_id) VALUES (-2, 1)");
  settings_.source_data = 1;
  std::vector<Part> parts = ExportClientData();
  const XNode* client = Clients(parts)[0];
  EXPECT_EQ(client->Child("ConfDRReqs")->ChildNames(), (Names{"DR17", "DR4"}));
  EXPECT_EQ(client->Child("ConfDRReqs")->Attr("DataTypeTotal"), "2");
  EXPECT_EQ(client->Child("ConfDDReqs")->ChildNames(), Names{"DD5"});
  EXPECT_EQ(client->Child("ConfRCLReqs")->ChildNames(), Names{"RCL8"});
  EXPECT_EQ(client->Child("ConfChHolderReqs")->ChildNames(), Names{"ChHld3"});
  // A minus sign is allowed inside an XML name, just not as its first character; the prefix is
  // what makes "LstCrd-2" valid.
  EXPECT_EQ(client->Child("ConfLostCardReqs")->ChildNames(), Names{"LstCrd-2"});
  // The element name carries the whole confirmation, so the element itself has no attributes and
  // no text.
  for (const XNode& c : client->Child("ConfDRReqs")->children) {
    EXPECT_TRUE(c.attributes.empty());
    EXPECT_TRUE(c.text.empty());
  }
}

// A failing procedure ends the part: the line, the part as built so far, the result false; a
// later run starts again from the first client.
TEST_F(ClientDataTest, FailingContainerProcedureIsLoggedAndEndsThePart) {
  for (int id = 1; id <= 4; ++id) AddClient(id, 1, 2);
  // The switch makes the procedure refuse client 3. Client 1 has a request as well, so the
  // container works before the failure.
  Sql("INSERT INTO halvex_dr_request (row_id, cln_id, dr_request_id) VALUES (1, 1, 1), (2, 3, 2);"
      "INSERT INTO halvex_test_switch VALUES ('p_get_dr_request', '3')");
  settings_.source_data = 1;
  std::vector<Part> parts = ExportClientData();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(parts[0].more);
  std::vector<const XNode*> clients = Clients(parts);
  // Clients 1 and 2 are complete, client 3 is cut short and client 4 is never reached.
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[2]->Attr("ID"), "3");
  // `DRReqs` is in the list because its element is opened before its procedure is called; nothing
  // that would follow it is written.
  EXPECT_EQ(clients[2]->ChildNames(), (Names{"Holders", "Accounts", "Cards", "TRNs", "DRReqs"}));
  // The container was neither completed nor cut by size, so it carries no state at all. This is
  // how a reader can tell it from a finished one.
  EXPECT_FALSE(clients[2]->Child("DRReqs")->Has("DataType"));

  const std::vector<std::string> lines = JournalLines();
  EXPECT_EQ(Count(lines,
                  "ERROR on GetClientData (P0001: HALVEX_EXPORT_OUT_PACK.P_GET_DR_REQUEST: "
                  "record 3 refused by a test switch)"),
            1u)
      << ::testing::PrintToString(lines);
  // The error leaves the pass before its end line, so a start line without an end marks a failed
  // pass.
  EXPECT_EQ(Count(lines, "  Mervo (End):"), 0u);
}

// The section leaves the cursors that an error found open; the run's end of the session must
// close them, or the next run would go on with the failed run's clients.
TEST_F(ClientDataTest, NextRunAfterAnErrorStartsFromTheFirstClient) {
  for (int id = 1; id <= 4; ++id) AddClient(id, 1, 2);
  Sql("INSERT INTO halvex_test_switch VALUES ('p_get_dr_request', '3')");
  settings_.source_data = 1;
  // No request rows are needed for the failure: the procedure is called for every client, and the
  // call for client 3 is refused.
  EXPECT_EQ(ClientIds(ExportClientData()), "1,2,3");

  // What the run does at its end and at the start of the next one.
  Sql("DELETE FROM halvex_test_switch");
  // Closing the session also closes the cursors that live in it, so the next export has to open
  // the client list anew. Without the reconnect it would go on behind client 3.
  database_->session().Disconnect();
  database_->session().Connect();
  EXPECT_EQ(ClientIds(ExportClientData()), "1,2,3,4");
}

// A row that cannot be written (a confirmation id that makes no XML name, a client value that
// fits no format, a missing column) is left out with a line naming the client and the row, and
// the section goes on: every later client is exported, in this run and every run after it.
TEST_F(ClientDataTest, RowsThatCannotBeWrittenAreLeftOutAndTheSectionGoesOn) {
  struct Case {
    const char* what;
    const char* member;   // the procedure given another body
    const char* body;     // its cursor
    const char* clients;  // the clients exported
    std::vector<std::string> lines;
  };
  // Each case breaks one procedure so that a single row is unusable in a different way. The
  // decimal comma turns 5.5 into "DR5,5", which is no XML name. The second case casts to text so
  // that 'x' fits the column, and loses the whole client. The last returns a column under another
  // name, so every client's holder row fails; its expected lines stop before the reason, which is
  // not checked.
  const Case cases[] = {
      {"confirmation id that is no XML name",
       "p_get_confirm_dr_request",
       "SELECT CASE WHEN dr_request_id = 5 THEN 5.5 ELSE dr_request_id END AS dr_request_id "
       "FROM halvex_web_dr_request WHERE client_id = p_client_id ORDER BY row_id",
       "1,2,3,4",
       {"ERROR on GetClientData (client 2: row 2 of ConfDRReqs is not exported: \"DR5,5\" is "
        "not a valid XML name)"}},
      {"client value that fits no format",
       "p_get_client_list_export_mervo",
       "SELECT cln_id, cln_type, cln_name, name_for_report, cln_email, "
       "CASE WHEN cln_id = 2 THEN 'x' ELSE cln_bl::text END AS cln_bl, sl_al_debtor_sign, "
       "sl_in_debtor_sign, ml_al_debtor_sign, ml_in_debtor_sign FROM halvex_client "
       "WHERE source = 1 ORDER BY cln_id",
       "1,3,4",
       {"ERROR on GetClientData (client 2 of Mervo is not exported: 'x' is not a number)"}},
      {"missing column",
       "p_get_holder_list",
       "SELECT 'x'::text AS other",
       "1,2,3,4",
       {"ERROR on GetClientData (client 1: row 1 of Holders is not exported: ",
        "ERROR on GetClientData (client 4: row 1 of Holders is not exported: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case inserts the same ids again, so the rows of the case before have to go first.
    ClearData();
    for (int id = 1; id <= 4; ++id) AddClient(id, 1, 2);
    // By row order the id 5 is the second row, which is the number the message in the first case
    // names.
    Sql("INSERT INTO halvex_web_dr_request (dr_request_id, client_id) VALUES (17, 2), (5, 2), "
        "(4, 2)");
    const std::string function = std::string("\"halvex_export_out_pack$") + c.member + "\"";
    // pg_get_functiondef returns a complete CREATE OR REPLACE statement, so the saved text can be
    // run as it is to put the procedure back.
    const std::string original = SqlValue("SELECT pg_get_functiondef('" + function + "'::regproc)");
    ASSERT_FALSE(original.empty());
    // The replacement must have the same parameters, since PostgreSQL would otherwise refuse it or
    // create a second function beside the first. The bodies also use the names `p_dataset` and
    // `p_client_id`.
    const std::string arguments =
        SqlValue("SELECT pg_get_function_arguments('" + function + "'::regproc)");
    // Only the query behind the cursor differs between the cases. The current search path is
    // stored with the function, so the plain table names in the body resolve as they do in this
    // session.
    Sql("CREATE OR REPLACE FUNCTION " + function + "(" + arguments +
        ") LANGUAGE plpgsql SET search_path FROM CURRENT AS $$ BEGIN OPEN p_dataset FOR " + c.body +
        "; END $$");
    settings_.source_data = 1;
    const size_t before = JournalLines().size();
    std::vector<Part> parts = ExportClientData();
    // Restored before the first ASSERT that follows the export: a failing ASSERT leaves the test
    // at once, and `ClearData` deals with rows, not with procedures.
    Sql(original);
    std::vector<std::string> lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_FALSE(parts[0].more);
    EXPECT_EQ(ClientIds(parts), c.clients);
    for (const std::string& line : c.lines) {
      // Lines are matched by their beginning, which allows the shortened messages of the last
      // case.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
          << line << " in " << ::testing::PrintToString(lines);
    }
    // The end line shows that the pass ran through to its last client, in contrast to a failing
    // procedure, which leaves it out.
    EXPECT_EQ(Count(lines, "  Mervo (End):"), 1u);
    for (const XNode* client : Clients(parts)) {
      // The rows that could be written, and totals that count only them.
      if (std::string(c.member) == "p_get_holder_list") {
        EXPECT_EQ(client->Child("Holders")->children.size(), 0u);
        EXPECT_EQ(client->Child("Holders")->Attr("DataTypeTotal"), "0");
      }
      // Client 2 alone has confirmations. In the second case it is not exported at all, so this
      // branch is not entered.
      if (client->Attr("ID") == "2") {
        const bool bad_id = std::string(c.member) == "p_get_confirm_dr_request";
        // The bad id leaves a gap but keeps the order of the others, and the total drops from "3"
        // to "2" with it. In the holder case the confirmations are untouched and all three appear.
        EXPECT_EQ(client->Child("ConfDRReqs")->ChildNames(),
                  bad_id ? (Names{"DR17", "DR4"}) : (Names{"DR17", "DR5", "DR4"}));
        EXPECT_EQ(client->Child("ConfDRReqs")->Attr("DataTypeTotal"), bad_id ? "2" : "3");
      }
    }
  }
}

}  // namespace
}  // namespace halvex::testing
