// The InfoData section against the reference package: containers and their part markers, the
// run rule that cuts the lists into parts, the item fields, the active-discount flag and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "export_service/sections/document_sections.h"
#include "tests/export_service/sections/section_harness.h"

namespace halvex::testing {
namespace {

class InfoDataTest : public SectionTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first, as it loads the package whose tables are emptied here.
    // ClearData keeps halvex_setting, so the updates below find their rows.
    SectionTest::SetUp();
    ClearData();
    Sql("UPDATE halvex_setting SET value = '1' WHERE name IN ('HAS_ACTIVE_DISCOUNT', 'HAS_RFID');"
        "UPDATE halvex_setting SET value = '3' WHERE name = 'AD_CALC_MONTH_COUNT'");
  }

  // `count` services with ids 1.. and plain names of about 40 characters.
  void AddServices(int count) {
    // The ids come from generate_series and run from 1 to count without gaps, which lets a test
    // check order and completeness by comparing the n-th id with n.
    Sql("INSERT INTO halvex_service SELECT i, 'Service number ' || i || ' with a long name', "
        "'l', 1, 0 FROM generate_series(1, " +
        std::to_string(count) + ") i");
  }
};

// An empty list still gets its container, marked 3 with a total of 0, so a reader can tell an
// empty list from one that was not sent.
TEST_F(InfoDataTest, EmptyListsGiveOnePartWithEveryContainerComplete) {
  std::vector<Part> parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(parts[0].more);
  const XNode& root = parts[0].root;
  EXPECT_EQ(root.name, "InfoData");
  EXPECT_EQ(root.Attr("EmitentID"), "15");
  EXPECT_EQ(root.Attr("FilialNum"), "1");
  EXPECT_TRUE(
      std::regex_match(root.Attr("CurrDate"), std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)")))
      << root.Attr("CurrDate");
  EXPECT_EQ(root.ChildNames(), (std::vector<std::string>{"Services", "Emitents", "POSes",
                                                         "POSPrices", "ADParams", "RFIDParams"}));
  for (const char* list : {"Services", "Emitents", "POSes", "POSPrices"}) {
    SCOPED_TRACE(list);
    const XNode* c = root.Child(list);
    EXPECT_EQ(c->Attr("DataType"), "3");
    EXPECT_EQ(c->Attr("DataTypeTotal"), "0");
    EXPECT_TRUE(c->children.empty());
  }
  // The parameter containers do not depend on the lists: each is complete in one piece and counts
  // as one row, even when the database holds no items.
  for (const char* params : {"ADParams", "RFIDParams"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(root.Child(params)->Attr("DataType"), "3");
    EXPECT_EQ(root.Child(params)->Attr("DataTypeTotal"), "1");
  }
  EXPECT_EQ(root.Child("ADParams")->ChildText("HasActiveDiscount"), "1");
  EXPECT_EQ(root.Child("ADParams")->ChildText("AdCalcMonthCount"), "3");
  EXPECT_EQ(root.Child("RFIDParams")->ChildText("HasRFID"), "1");

  // Each container must log its start and end exactly once. The journal names are not the element
  // names: POSPrices is logged as "POSes Prices" and RFIDParams as "RFID data".
  const std::vector<std::string> lines = JournalLines();
  for (const char* name :
       {"Services", "Emitents", "POSes", "POSes Prices", "ADParams", "RFID data"}) {
    for (const char* end : {" (Start)", " (End)"}) {
      const std::string line = std::string("     Generating ") + name + end;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
  }
}

// Services are tested before each row: a part stops before the row that would be written at or
// past the limit, and that row opens the next part.
TEST_F(InfoDataTest, ServicesLongerThanOnePartAreCutBeforeTheRowAtTheLimit) {
  AddServices(300);
  Sql("INSERT INTO halvex_emitent VALUES (1, 1, 'E', 1)");
  // With 300 services and a limit this low the list needs several parts, so a first, a middle and
  // a last part are all covered.
  settings_.max_part_size = AcceptedPartSize(1024);
  std::vector<Part> parts = ExportInfoData();
  ASSERT_GE(parts.size(), 3u);

  std::vector<std::string> ids;
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    const XNode& root = parts[i].root;
    const XNode* services = root.Child("Services");
    ASSERT_NE(services, nullptr);
    for (const XNode* s : services->Children("Service")) ids.push_back(s->ChildText("ID"));
    if (i + 1 < parts.size()) {
      EXPECT_TRUE(parts[i].more);
      // While the services are cut, no later container may be opened; the other five follow in the
      // part where the services end.
      EXPECT_EQ(root.ChildNames(), std::vector<std::string>{"Services"});
      EXPECT_EQ(services->Attr("DataType"), i == 0 ? "1" : "2");
      EXPECT_FALSE(services->Has("DataTypeTotal"));
      // At the limit now, below it before the last row (names are ASCII: bytes are characters).
      EXPECT_GE(parts[i].length, 1024u);
      const std::string& bytes = parts[i].bytes;
      const size_t last_row = bytes.rfind("<Service>");
      const size_t end = bytes.find("</Services>");
      // Takes the last row off the part's length. If the part is 1100 long, its last row starts at
      // 900 and the closing tag at 1070, then 1100 - 170 = 930 lies below 1024, so writing that
      // row was still right.
      EXPECT_LT(parts[i].length - (end - last_row), 1024u);
    } else {
      EXPECT_FALSE(parts[i].more);
      EXPECT_EQ(services->Attr("DataType"), "3");
      // The total counts the rows of the whole list over all parts, not those in this part.
      EXPECT_EQ(services->Attr("DataTypeTotal"), "300");
      EXPECT_EQ(root.ChildNames(),
                (std::vector<std::string>{"Services", "Emitents", "POSes", "POSPrices", "ADParams",
                                          "RFIDParams"}));
    }
  }
  ASSERT_EQ(ids.size(), 300u);
  // Ids collected over all parts must be 1 to 300 in order, so a row lost or repeated at a cut
  // shows up here.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i + 1));
}

// POSPrices is tested on the shared row tick: a part runs past the limit until the tick, and the
// parameter containers come once, in the part where the prices end.
TEST_F(InfoDataTest, PosPricesCutOnTheTickWithParametersOnlyInTheLastPart) {
  AddServices(2);
  Sql("INSERT INTO halvex_pos_price SELECT i, i / 3, 1 + i % 3, 1.5, 1, NULL, 1 "
      "FROM generate_series(1, 2500) i");
  settings_.max_part_size = AcceptedPartSize(1024);
  // The tick lives in across_runs_ and is shared between lists, so it is set to a known start; the
  // row counts expected below depend on it.
  across_runs_.row_tick.Restart(0);
  std::vector<Part> parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 3u);

  const std::vector<std::string> all = {"Services",  "Emitents", "POSes",
                                        "POSPrices", "ADParams", "RFIDParams"};
  // The lists before the prices are complete in the first part and must not be repeated in the
  // parts that only go on with the prices.
  EXPECT_EQ(parts[0].root.ChildNames(),
            (std::vector<std::string>{"Services", "Emitents", "POSes", "POSPrices"}));
  EXPECT_EQ(parts[1].root.ChildNames(), std::vector<std::string>{"POSPrices"});
  EXPECT_EQ(parts[2].root.ChildNames(),
            (std::vector<std::string>{"POSPrices", "ADParams", "RFIDParams"}));
  const std::vector<std::string> types = {"1", "2", "3"};
  // Two ticks cut off 1001 + 1001 = 2002 of the 2500 prices. The remaining 498 run out before the
  // next tick, so the third part is the last.
  const std::vector<size_t> rows = {1001, 1001, 498};  // a tick every 1001st row
  for (size_t i = 0; i < 3; ++i) {
    const XNode* prices = parts[i].root.Child("POSPrices");
    EXPECT_EQ(prices->Attr("DataType"), types[i]);
    EXPECT_EQ(prices->Children("POSPrice").size(), rows[i]);
    EXPECT_EQ(parts[i].more, i < 2);
  }
  EXPECT_EQ(parts[2].root.Child("POSPrices")->Attr("DataTypeTotal"), "2500");
  EXPECT_EQ(parts[2].root.Child("ADParams")->Attr("DataTypeTotal"), "1");
}

TEST_F(InfoDataTest, ItemFieldsInTheirFormats) {
  // The service name mixes characters that XML must escape with two that windows-1251 cannot hold,
  // which have to be written as character references to come back unchanged. The NULL columns show
  // what each field falls back to.
  Sql("INSERT INTO halvex_service VALUES (7, 'Дизель & <масло> \"A\" ✓ 😀', NULL, NULL, 1);"
      "INSERT INTO halvex_emitent VALUES (3, 2, NULL, 0);"
      "INSERT INTO halvex_pos VALUES (44, 3, 2, 'АЗС', NULL);"
      "INSERT INTO halvex_pos_price VALUES"
      " (1, 44, 7, 12.34567, 2, '2012-06-14 15:46:48', 1),"
      " (2, 44, 8, NULL, NULL, NULL, NULL),"
      " (3, 44, 9, 100, 1, '2013-01-02', 0),"
      " (4, 44, 10, 0.12344, 1, '2013-01-02', 0)");
  std::vector<Part> parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 1u);
  const XNode& root = parts[0].root;

  const XNode* service = root.Child("Services")->Child("Service");
  EXPECT_EQ(service->ChildNames(),
            (std::vector<std::string>{"ID", "Name", "Unit", "Active", "IsCurrency"}));
  EXPECT_EQ(service->ChildText("Name"), "Дизель & <масло> \"A\" ✓ 😀");
  // ChildText gives "<missing>" for an absent element, so the empty string proves that a NULL unit
  // is still written as an empty Unit element.
  EXPECT_EQ(service->ChildText("Unit"), "");
  EXPECT_EQ(service->ChildText("Active"), "0");
  const XNode* emitent = root.Child("Emitents")->Child("Emitent");
  EXPECT_EQ(emitent->ChildNames(),
            (std::vector<std::string>{"ID", "FilialNum", "Name", "IsActive"}));
  // This number comes from the emitent's own row; the FilialNum on the root is 1.
  EXPECT_EQ(emitent->ChildText("FilialNum"), "2");
  const XNode* pos = root.Child("POSes")->Child("POS");
  EXPECT_EQ(pos->ChildNames(),
            (std::vector<std::string>{"EmitentID", "FilialNum", "POS_Number", "Name", "Address"}));
  EXPECT_EQ(pos->ChildText("POS_Number"), "44");

  struct Case {
    std::string price, number, date, status;
  };
  // Listed in the order of the inserted prices, as they are compared by index. Decimals use a
  // comma, and 12.34567 is rounded to 12,3457 while 100 gets no decimals. The time of day is
  // dropped, and a NULL date becomes 30.12.1899, day zero of the OLE date scale.
  const std::vector<Case> cases = {
      {"12,3457", "2", "14.06.2012", "1"},
      {"0", "0", "30.12.1899", "0"},
      {"100", "1", "02.01.2013", "0"},
      {"0,1234", "1", "02.01.2013", "0"},
  };
  std::vector<const XNode*> prices = root.Child("POSPrices")->Children("POSPrice");
  ASSERT_EQ(prices.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(prices[i]->ChildNames(),
              (std::vector<std::string>{"POS_Number", "ServiceID", "Price_On_POS", "TrmNumber",
                                        "PosPriceStartDate", "PosPriceStatus"}));
    EXPECT_EQ(prices[i]->ChildText("Price_On_POS"), cases[i].price);
    EXPECT_EQ(prices[i]->ChildText("TrmNumber"), cases[i].number);
    EXPECT_EQ(prices[i]->ChildText("PosPriceStartDate"), cases[i].date);
    EXPECT_EQ(prices[i]->ChildText("PosPriceStatus"), cases[i].status);
  }
}

// Prices are rounded to four places from the digits the database holds, not from the nearest
// double (which lies below the half for 48.250750 and 1.00015); exact halves go to the even
// neighbour.
TEST_F(InfoDataTest, PricesRoundFromTheirExactDigits) {
  Sql("INSERT INTO halvex_pos VALUES (44, 3, 2, 'АЗС', NULL);"
      "INSERT INTO halvex_pos_price VALUES"
      " (1, 44, 1, 48.250750, 1, '2013-01-02', 0),"
      " (2, 44, 2, 1.00015, 1, '2013-01-02', 0),"
      " (3, 44, 3, 0.00005, 1, '2013-01-02', 0),"
      " (4, 44, 4, 41.47225, 1, '2013-01-02', 0),"
      " (5, 44, 5, 41.47235, 1, '2013-01-02', 0),"
      " (6, 44, 6, 12.345651, 1, '2013-01-02', 0)");
  std::vector<Part> parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 1u);
  std::vector<std::string> prices;
  for (const XNode* price : parts[0].root.Child("POSPrices")->Children("POSPrice")) {
    prices.push_back(price->ChildText("Price_On_POS"));
  }
  // 48.250750 lies exactly between 48.2507 and 48.2508 and goes to the even 8; 41.47225 goes down
  // to 41.4722 and 41.47235 up to 41.4724 by the same rule. 0.00005 falls to 0, while 12.345651 is
  // past the half and goes up.
  EXPECT_EQ(prices,
            (std::vector<std::string>{"48,2508", "1,0002", "0", "41,4722", "41,4724", "12,3457"}));
}

TEST_F(InfoDataTest, ActiveDiscountParameterSetsTheFlag) {
  struct Case {
    const char* setting;  // nullptr: NULL
    bool before;
    bool flag;
    const char* text;
  };
  // Only a value numerically equal to 1 sets the flag, so "1.0" does and "2" does not. In each
  // case before is the opposite of flag, so a section that leaves the flag alone fails. The text
  // is the number as formatted, not the stored string: "0.5" becomes "0,5".
  const Case cases[] = {
      {"1", false, true, "1"},    {"0", true, false, "0"},   {"2", true, false, "2"},
      {nullptr, true, false, ""}, {"1.0", false, true, "1"}, {"0.5", true, false, "0,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "NULL");
    Sql(std::string("UPDATE halvex_setting SET value = ") +
        (c.setting ? "'" + std::string(c.setting) + "'" : "NULL") +
        " WHERE name = 'HAS_ACTIVE_DISCOUNT'");
    across_runs_.has_active_discount = c.before;
    std::vector<Part> parts = ExportInfoData();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(across_runs_.has_active_discount, c.flag);
    const XNode* has = parts[0].root.Child("ADParams")->Child("HasActiveDiscount");
    ASSERT_NE(has, nullptr);
    EXPECT_EQ(has->text, c.text);
  }
}

TEST_F(InfoDataTest, FailingPosListIsLoggedAndEndsThePart) {
  AddServices(3);
  // The row in halvex_test_switch makes the package refuse the POS list, so the failure comes from
  // the database in the middle of the section.
  Sql("INSERT INTO halvex_emitent VALUES (1, 1, 'E', 1);"
      "INSERT INTO halvex_test_switch VALUES ('p_get_pos_list', '*')");
  across_runs_.has_active_discount = true;
  std::vector<Part> parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(parts[0].more);
  const XNode& root = parts[0].root;
  // The POSes container was already open when its query failed, so it stays in the document
  // without rows or a total, and nothing after it is written.
  EXPECT_EQ(root.ChildNames(), (std::vector<std::string>{"Services", "Emitents", "POSes"}));
  EXPECT_EQ(root.Child("Services")->Attr("DataTypeTotal"), "3");
  EXPECT_EQ(root.Child("Emitents")->Attr("DataTypeTotal"), "1");
  EXPECT_FALSE(root.Child("POSes")->Has("DataTypeTotal"));
  EXPECT_TRUE(root.Child("POSes")->children.empty());
  // The flag of the previous run stays.
  EXPECT_TRUE(across_runs_.has_active_discount);

  const std::vector<std::string> lines = JournalLines();
  const std::string error =
      "ERROR on GetInfoData (P0001: HALVEX_EXPORT_OUT_PACK.P_GET_POS_LIST: record * refused by a "
      "test "
      "switch)";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), error), 1) << ::testing::PrintToString(lines);

  // Without the switch the next call builds the whole section again.
  Sql("DELETE FROM halvex_test_switch");
  // The same run and document are used again, so this also shows that the failed call left no
  // position from which the section would go on.
  parts = ExportInfoData();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].root.ChildNames().size(), 6u);
}

}  // namespace
}  // namespace halvex::testing
