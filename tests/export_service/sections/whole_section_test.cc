// Both document sections over generated sample data (Cyrillic texts, XML specials, characters
// outside windows-1251, NULLs in every nullable column): cut into many small parts, the parts
// hold exactly what one part without a limit holds, each part is well-formed windows-1251, and
// the size measure is the length of the part's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/export_service/sections/section_harness.h"

namespace halvex::testing {
namespace {

class WholeSectionTest : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    Generate(150, 7);
    across_runs_.has_active_discount = true;  // every container kind, the card's Ad_ attributes too
  }

  // Checks the parts of one cut export against the same export in one part.
  void CheckCutAgainstWhole(bool client_data, int limit) {
    settings_.max_part_size = AcceptedPartSize(1 << 30);
    std::vector<Part> whole = client_data ? ExportClientData() : ExportInfoData();
    ASSERT_EQ(whole.size(), 1u);
    settings_.max_part_size = AcceptedPartSize(limit);
    std::vector<Part> parts = client_data ? ExportClientData(20000) : ExportInfoData();
    ASSERT_GE(parts.size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()));
      // The measure is the length of the text, also with references and surrogate pairs.
      EXPECT_EQ(parts[i].length, parts[i].xml_units);
      // A part ends only when the limit is reached.
      EXPECT_EQ(parts[i].more, i + 1 < parts.size());
      if (i + 1 < parts.size()) {
        EXPECT_GE(parts[i].length, static_cast<size_t>(limit));
      }
    }
    EXPECT_EQ(whole[0].length, whole[0].xml_units);
    EXPECT_EQ(JoinedParts(Roots(parts), client_data), JoinedParts(Roots(whole), client_data));
  }
};

TEST_F(WholeSectionTest, ClientDataOfMervoAndTesvarCutIntoSmallParts) {
  settings_.source_data = 0;
  CheckCutAgainstWhole(true, 1024);
  CheckCutAgainstWhole(true, 9000);
}

TEST_F(WholeSectionTest, ClientDataOfTheBonusClubCutIntoSmallParts) {
  settings_.source_data = 4;
  CheckCutAgainstWhole(true, 3000);
}

TEST_F(WholeSectionTest, InfoDataCutIntoSmallParts) { CheckCutAgainstWhole(false, 1024); }

// Texts reach the parts unchanged, characters outside windows-1251 included (as references).
TEST_F(WholeSectionTest, TextsSurviveTheCodePage) {
  settings_.source_data = 1;
  settings_.max_part_size = AcceptedPartSize(5000);
  std::vector<Part> parts = ExportClientData(20000);
  std::string names, comments;
  std::string last_id;
  for (const XNode* c : Clients(parts)) {
    if (c->Attr("ID") != last_id) names += c->Attr("Name") + "\n";
    last_id = c->Attr("ID");
    if (const XNode* trns = c->Child("TRNs")) {
      for (const XNode* t : trns->Children("TRN")) {
        if (t->Child("AccTrnComment")) comments += t->ChildText("AccTrnComment") + "\n";
      }
    }
  }
  EXPECT_EQ(names, SqlValue("SELECT string_agg(coalesce(cln_name, ''), E'\\n' ORDER BY cln_id) "
                            "|| E'\\n' FROM halvex_client WHERE source = 1"));
  const std::string expected_comments = SqlValue(
      "SELECT string_agg(t.acc_comment, E'\\n' ORDER BY c.cln_id, t.trn_id) || E'\\n' "
      "FROM halvex_client c JOIN halvex_trn t ON t.cln_id = c.cln_id "
      "WHERE c.source = 1 AND t.acc_comment IS NOT NULL");
  EXPECT_EQ(comments, expected_comments);
  // The sample comments hold characters outside the code page ("加油", "✓"), written as references.
  EXPECT_NE(expected_comments.find("加油"), std::string::npos);
  size_t references = 0;
  for (const Part& p : parts) references += p.bytes.find("&#21152;&#27833;") != std::string::npos;
  EXPECT_GT(references, 0u);
}

}  // namespace
}  // namespace halvex::testing
