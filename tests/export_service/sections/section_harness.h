// What the section tests share: a section run connected to the private PostgreSQL with the
// reference package, the parts of a section exported one call after another and read back with
// libxml2, and the journal's lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/journal.h"
#include "export_service/export_database.h"
#include "export_service/export_settings.h"
#include "export_service/sections/across_runs.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

// An element read back from a saved part: name, attributes in order, text, children.
struct XNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the element's own text (UTF-8)
  std::vector<XNode> children;

  bool Has(std::string_view attribute) const;
  // The attribute's value; "<missing>" when absent.
  std::string Attr(std::string_view attribute) const;
  const XNode* Child(std::string_view child) const;
  std::vector<const XNode*> Children(std::string_view child) const;
  // The text of the child element; "<missing>" when there is none.
  std::string ChildText(std::string_view child) const;
  std::vector<std::string> ChildNames() const;
};

// Parses the saved bytes of a part (declaration included). Fails the test when libxml2 does not
// read it as well-formed XML in windows-1251.
XNode ParseSaved(const std::string& bytes);

struct Part {
  std::string bytes;  // as saved
  XNode root;
  bool more = false;               // what the section answered
  size_t length = 0;               // the document's size measure after the call
  size_t xml_units = 0;            // UTF-16 length of the document's text after the call
  std::vector<std::string> lines;  // journal lines written during the call
};

class SectionTest : public ::testing::Test {
 protected:
  static constexpr const char* kSchema = "VASTRON5";

  void SetUp() override;
  void TearDown() override;

  // Runs SQL in the package's schema.
  void Sql(const std::string& sql);
  std::string SqlValue(const std::string& sql);
  // Replaces the tables' rows with generated sample data.
  void Generate(int clients, int seed = 1);
  // Empties every data table (settings and switches stay).
  void ClearData();

  // Calls the section until it answers false (at most max_parts calls).
  std::vector<Part> ExportInfoData(size_t max_parts = 2000);
  std::vector<Part> ExportClientData(size_t max_parts = 2000);

  std::vector<Part> ExportParts(bool client_data, size_t max_parts);

  // The journal's lines without their time stamps, UTF-8.
  std::vector<std::string> JournalLines();

  TempDir dir_;
  std::unique_ptr<Journal> journal_;
  // The settings the sections read (a test changes them before it calls a section), the
  // database session, what the sections keep across runs, the run and its document.
  ExportSettings settings_;
  std::unique_ptr<ExportDatabase> database_;
  AcrossRuns across_runs_;
  std::unique_ptr<SectionRun> run_;
  XmlDocument document_;
};

// Every `Client` element over the parts, in order.
std::vector<const XNode*> Clients(const std::vector<Part>& parts);

// The text of an element with its attributes, text and children, for comparisons.
std::string Canonical(const XNode& node);

// A section's parts joined again into what one part without a limit holds, as canonical text:
// a container cut at the end of a part is joined with its continuation at the start of the next
// (for ClientData inside a repeated `Client` element with the same attributes). Fails the test
// when the part markers do not run "1", "2"..., "3" over the pieces of a container or a
// container is left unfinished. Markers are kept as the last piece has them.
std::string JoinedParts(const std::vector<const XNode*>& roots, bool client_data);
std::vector<const XNode*> Roots(const std::vector<Part>& parts);

}  // namespace halvex::testing
