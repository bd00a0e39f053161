// The ClientListConfirm and ClientList sections on the reference package with sample data: the
// header, the cutting into parts with their markers, and every row exactly once.
#include "export_service/sections/client_list_sections.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "export_service/sections/section_parts.h"
#include "export_service/sections/section_run.h"
#include "tests/export_service/export_fixture.h"

namespace halvex::testing {
namespace {

struct Part {
  std::string header;
  std::string rows;
  std::string data_type;
  std::string total;  // empty when the part has none
};

// The leading space and the trailing =" make the key match a whole attribute name, so a search for
// DataType does not stop at DataTypeTotal. A missing attribute gives the same empty string as an
// empty one.
std::string AttributeOf(const std::string& header, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t pos = header.find(key);
  if (pos == std::string::npos) return "";
  const size_t start = pos + key.size();
  return header.substr(start, header.find('"', start) - start);
}

Part SplitPart(const std::string& text) {
  Part part;
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>";
  EXPECT_EQ(text.rfind(declaration + "<ClientList ", 0), 0u) << text.substr(0, 120);
  // The search starts behind the XML declaration because that ends in '>' too. The + 1 keeps the
  // '>' of the opening tag in the header, so the rows begin right after it.
  const size_t end_of_header = text.find('>', declaration.size()) + 1;
  part.header = text.substr(0, end_of_header);
  const std::string closing = "</ClientList>";
  EXPECT_EQ(text.compare(text.size() - closing.size(), closing.size(), closing), 0);
  part.rows = text.substr(end_of_header, text.size() - end_of_header - closing.size());
  part.data_type = AttributeOf(part.header, "DataType");
  part.total = AttributeOf(part.header, "DataTypeTotal");
  return part;
}

// The tests change settings_ after SetUp has built run_, so their cases depend on the run reading
// this very object when a section is called.
class ClientListSectionsTest : public ExportTest {
 protected:
  void SetUp() override {
    LoadSample();
    WriteRunSettings();
    MakeService();
    settings_ = service_->settings();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no section is called
    // without a connection.
    ASSERT_TRUE(service_->database().Connect(settings_, *journal_));
    run_ = std::make_unique<SectionRun>(settings_, service_->database(), *journal_, across_runs_,
                                        program_path_);
  }

  // Every row of one procedure, read through the database layer, in order.
  std::vector<std::string> RowsOf(const std::string& component, int client_type = 0) {
    // A procedure object of its own on the same session leaves the database's component untouched;
    // only the procedure name is taken from it.
    platform::db::StoredProc proc(&service_->database().session());
    proc.SetStoredProcName(service_->database().Proc(component).StoredProcName());
    proc.ParamByName("P_CLIENT_TYPE").SetAsInteger(client_type);
    proc.Execute();
    std::vector<std::string> rows;
    for (; !proc.Eof(); proc.Next()) rows.push_back(proc.FieldByName("requestdata").AsString());
    proc.Close();
    return rows;
  }

  // Calls the section with the same run_ and state_, which carry the position from part to part,
  // until it reports that no part follows. The limit of 1000 keeps a section that never ends from
  // hanging the test.
  std::vector<Part> AllParts(bool confirm) {
    std::vector<Part> parts;
    bool more = true;
    while (more && parts.size() < 1000) {
      std::string text;
      more =
          confirm ? GetClientListConfirm(*run_, state_, text) : GetClientList(*run_, state_, text);
      parts.push_back(SplitPart(text));
    }
    return parts;
  }

  // The settings the sections read: the service's, changed by the test.
  ExportSettings settings_;
  AcrossRuns across_runs_;
  std::unique_ptr<SectionRun> run_;
  TextSectionState state_;
};

std::string Joined(const std::vector<std::string>& rows) {
  std::string all;
  for (const auto& row : rows) all += row;
  return all;
}

struct CuttingCase {
  const char* name;
  bool confirm;
  // In the cases below 0 reads Mervo and Tesvar, 1 Mervo alone, 2 Tesvar alone and 4 BC. The value
  // 3 has no pass and gets its own test.
  int source_data;
  int max_cut;
  std::vector<const char*> passes;  // components whose rows the section holds, in order
  size_t min_parts;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// CuttingCase; without it a failure prints the bytes of the struct.
void PrintTo(const CuttingCase& c, std::ostream* os) { *os << c.name; }

class CuttingTest : public ClientListSectionsTest,
                    public ::testing::WithParamInterface<CuttingCase> {};

TEST_P(CuttingTest, EveryRowExactlyOnceInOrderWithPartMarkers) {
  const CuttingCase& c = GetParam();
  settings_.source_data = c.source_data;
  settings_.max_part_size = AcceptedPartSize(c.max_cut);
  std::vector<std::vector<std::string>> pass_rows;
  size_t expected_count = 0;
  for (const char* component : c.passes) {
    pass_rows.push_back(RowsOf(component));
    expected_count += pass_rows.back().size();
  }

  const std::vector<Part> parts = AllParts(c.confirm);
  ASSERT_GE(parts.size(), c.min_parts);
  std::string all_rows;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Being last is tested before being first, so a section of one part carries 3 and not 1; three
    // parts carry 1, 2, 3.
    EXPECT_EQ(parts[i].data_type, last ? "3" : (i == 0 ? "1" : "2")) << "part " << i + 1;
    EXPECT_EQ(parts[i].total.empty(), !last) << "part " << i + 1;
    EXPECT_EQ(AttributeOf(parts[i].header, "EmitentID"), "15");
    EXPECT_EQ(AttributeOf(parts[i].header, "FilialNum"), "1");
    EXPECT_EQ(AttributeOf(parts[i].header, "CurrDate").size(), 19u);  // dd.mm.yyyy hh:nn:ss
    // AttributeOf gives an empty string for a missing attribute, so the ClientList cases pass when
    // VersionUtils is absent.
    EXPECT_EQ(AttributeOf(parts[i].header, "VersionUtils"), c.confirm ? HALVEX_VERSION : "");
    all_rows += parts[i].rows;
  }
  EXPECT_EQ(parts.back().total, std::to_string(expected_count));
  // Each part holds the rows of its passes in pass order; over all parts every row of every
  // pass appears exactly once, in its cursor's order.
  std::vector<size_t> next(pass_rows.size(), 0);
  size_t pos = 0;
  size_t matched = 0;
  while (pos < all_rows.size()) {
    // Compares the text at pos with the next unmatched row of each pass. With rows A1, A2 and B1,
    // B2 the text A1 B1 A2 B2 passes, since each part may hold rows of both passes; A2 before A1,
    // or A1 twice, matches no pass and fails.
    bool found = false;
    for (size_t p = 0; p < pass_rows.size() && !found; ++p) {
      if (next[p] < pass_rows[p].size() &&
          all_rows.compare(pos, pass_rows[p][next[p]].size(), pass_rows[p][next[p]]) == 0) {
        pos += pass_rows[p][next[p]].size();
        ++next[p];
        ++matched;
        found = true;
      }
    }
    ASSERT_TRUE(found) << "row " << matched + 1
                       << " is not the next row of any pass: " << all_rows.substr(pos, 120);
  }
  // The loop ends when the text is used up, so rows left out at the end of a pass show only in
  // this count.
  EXPECT_EQ(matched, expected_count) << "rows missing";
  // No cursor of the section stays open after its last part.
  for (const char* component : {"ospGetMervoClientListConfirm", "ospGetTesvarClientListConfirm",
                                "ospGetBCClientListConfirm", "ospGetClientListMervo2",
                                "ospGetClientListTesvar2", "ospGetClientListBC2"}) {
    EXPECT_FALSE(service_->database().Proc(component).Active()) << component;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, CuttingTest,
    ::testing::Values(
        CuttingCase{"ClientListOnePart",
                    false,
                    0,
                    1500000,
                    {"ospGetClientListMervo2", "ospGetClientListTesvar2"},
                    1},
        // Cut on the row tick: each pass goes on to its next tick, about 1001 rows.
        CuttingCase{"ClientListBothSourcesCut",
                    false,
                    0,
                    1024,
                    {"ospGetClientListMervo2", "ospGetClientListTesvar2"},
                    2},
        CuttingCase{"ClientListTesvarOnly", false, 2, 1024, {"ospGetClientListTesvar2"}, 2},
        CuttingCase{"ClientListBonusClub", false, 4, 1024, {"ospGetClientListBC2"}, 1},
        // Cut before each row: a few rows a part; the Mervo pass ends in an early part and
        // must not be read again in the later parts of the section.
        CuttingCase{"ConfirmBothSources",
                    true,
                    0,
                    1024,
                    {"ospGetMervoClientListConfirm", "ospGetTesvarClientListConfirm"},
                    10},
        CuttingCase{"ConfirmOnePart", true, 1, 1500000, {"ospGetMervoClientListConfirm"}, 1},
        CuttingCase{"ConfirmBonusClub", true, 4, 1024, {"ospGetBCClientListConfirm"}, 3}),
    [](const ::testing::TestParamInfo<CuttingCase>& info) { return info.param.name; });

// A section with nothing to read must still produce a document: one part that is first and last at
// once, marked 3 with a total of 0.
TEST_F(ClientListSectionsTest, SourceWithoutPassesGivesOneEmptyLastPart) {
  for (bool confirm : {true, false}) {
    settings_.source_data = 3;
    const std::vector<Part> parts = AllParts(confirm);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].data_type, "3");
    EXPECT_EQ(parts[0].total, "0");
    EXPECT_EQ(parts[0].rows, "");
  }
}

TEST_F(ClientListSectionsTest, ConfirmPartsStopAtTheFirstRowPastTheLimit) {
  settings_.source_data = 0;
  settings_.max_part_size = AcceptedPartSize(2000);
  const std::vector<Part> parts = AllParts(true);
  ASSERT_GE(parts.size(), 3u);
  // The last part is left out because it ends for lack of rows, not at the limit. Both checks
  // measure the rows without the header: the row that crosses 2000 still belongs to the part, and
  // the next one does not.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& rows = parts[i].rows;
    EXPECT_GE(rows.size(), 2000u) << "part " << i + 1 << " ended early";
    // Without its last row the part was still below the limit.
    const size_t last_row = rows.rfind("<Client>");
    ASSERT_NE(last_row, std::string::npos);
    EXPECT_LT(TextUnits(rows.substr(0, last_row)), 2000u) << "part " << i + 1;
  }
}

// Both sections use the same run_ and state_, so the end of the first must leave nothing behind
// that makes the second skip rows or go on counting its total.
TEST_F(ClientListSectionsTest, ANewSectionStartsFromTheFirstRowAgain) {
  settings_.source_data = 1;
  const auto first = AllParts(false);
  const auto second = AllParts(false);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].rows, second[0].rows);
  EXPECT_EQ(first[0].total, second[0].total);
}

TEST_F(ClientListSectionsTest, ClientTypeSelectsTheRows) {
  settings_.source_data = 1;
  settings_.client_type = 1;
  const auto parts = AllParts(false);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].rows, Joined(RowsOf("ospGetClientListMervo2", 1)));
  // Type 1 has to give less text than type 0; otherwise the comparison above would also pass if
  // the section ignored the client type.
  EXPECT_LT(parts[0].rows.size(), Joined(RowsOf("ospGetClientListMervo2", 0)).size());
}

}  // namespace
}  // namespace halvex::testing
