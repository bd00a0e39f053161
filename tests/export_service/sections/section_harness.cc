/*
 * Runs the document sections against a shared PostgreSQL server and turns their output into plain
 * trees that tests can compare. SetUp loads the package and builds the journal, the database and
 * the run; ExportParts then calls a section until it reports no more, keeping for each part the
 * saved bytes, lengths, parsed tree and journal lines that call added. JoinedParts puts containers
 * cut across parts together again, so exports cut at different places give the same text. The node
 * pointers handed out point into the parts, which must therefore outlive them.
 */
#include "tests/export_service/sections/section_harness.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sstream>

#include "common/journal_program.h"
#include "common/component_schema.h"
#include "export_service/sections/document_sections.h"
#include "platform/base/codepage.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {

bool XNode::Has(std::string_view attribute) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute) return true;
  }
  return false;
}

// The marker "<missing>" differs from an empty value, so a test that expects "" fails when the
// attribute is absent.
std::string XNode::Attr(std::string_view attribute) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute) return value;
  }
  return "<missing>";
}

// Gives the first child of that name, or null. The pointer refers into this node's own vector and
// ends with it.
const XNode* XNode::Child(std::string_view child) const {
  for (const XNode& c : children) {
    if (c.name == child) return &c;
  }
  return nullptr;
}

std::vector<const XNode*> XNode::Children(std::string_view child) const {
  std::vector<const XNode*> out;
  for (const XNode& c : children) {
    if (c.name == child) out.push_back(&c);
  }
  return out;
}

std::string XNode::ChildText(std::string_view child) const {
  const XNode* c = Child(child);
  return c ? c->text : "<missing>";
}

std::vector<std::string> XNode::ChildNames() const {
  std::vector<std::string> out;
  for (const XNode& c : children) out.push_back(c.name);
  return out;
}

namespace {

// Copies everything into plain values, so the result stays valid after the libxml document is
// freed. Only direct text is collected, and whitespace between child elements counts as text of
// the parent.
XNode Convert(xmlNode* node) {
  XNode out;
  out.name = reinterpret_cast<const char*>(node->name);
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    // libxml returns a copy that the caller must free, and it may be null for an empty attribute,
    // which is stored as an empty string.
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    out.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.children.push_back(Convert(c));
    } else if (c->type == XML_TEXT_NODE) {
      out.text += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

}  // namespace

// libxml hands out UTF-8 whatever the file's encoding, so tests compare against UTF-8 literals.
// Bytes that do not parse are reported as a failure and give an empty node, so the calling test
// goes on.
XNode ParseSaved(const std::string& bytes) {
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "part.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    ADD_FAILURE() << "not well-formed XML: " << bytes.substr(0, 400);
    return XNode{};
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(doc->encoding), "windows-1251");
  XNode root = Convert(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return root;
}

void SectionTest::SetUp() {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  ASSERT_TRUE(cluster.LoadPackage(kSchema));
  // The server is shared between tests, so a switch left by an earlier test would make this one
  // fail.
  Sql("DELETE FROM halvex_test_switch");
  journal_ = std::make_unique<Journal>(kExportServiceJournal, nullptr, dir_.path() + "/");
  journal_->CreateJournal(dir_.path());
  settings_.extended_logs = true;
  settings_.source_data = 0;
  settings_.trn_date = DateTime(0);
  database_ = std::make_unique<ExportDatabase>();
  platform::db::Session& session = database_->session();
  session.SetServer(cluster.service_name());
  session.SetUsername(cluster.user());
  session.SetPassword(cluster.password());
  session.Connect();
  ShowOraErrors = false;
  fSetShema(database_->components(), kSchema);
  run_ = std::make_unique<SectionRun>(settings_, *database_, *journal_, across_runs_,
                                      dir_.File("HalvexExport_Out"));
}

void SectionTest::TearDown() {
  // Torn down against the order of building: the run was made from the database and the journal,
  // so it goes first.
  run_.reset();
  database_.reset();
  journal_.reset();
}

void SectionTest::Sql(const std::string& sql) {
  // Runs through the cluster helper and not through the session under test. The search path stands
  // in the same string, so table names need no schema.
  PostgresCluster::Shared().Execute("SET search_path TO vastron5; " + sql);
}

std::string SectionTest::SqlValue(const std::string& sql) {
  return PostgresCluster::Shared().QueryValue("SET search_path TO vastron5; " + sql);
}

void SectionTest::Generate(int clients, int seed) {
  PostgresCluster::Shared().LoadSampleData(kSchema, clients, seed);
}

void SectionTest::ClearData() {
  // The tables are taken from the catalogue, so a new halvex_ table is emptied without a change
  // here. The settings and the test switches are kept.
  Sql(R"(DO $$ DECLARE t text; BEGIN
           FOR t IN SELECT tablename FROM pg_tables
                     WHERE schemaname = 'vastron5' AND tablename LIKE 'halvex_%'
                       AND tablename NOT IN ('halvex_setting', 'halvex_test_switch') LOOP
             EXECUTE 'TRUNCATE ' || quote_ident(t);
           END LOOP; END $$)");
}

namespace {

size_t Utf16Units(const std::string& utf8) {
  size_t units = 0;
  // NextCodePoint moves pos forward itself. Code points from 0x10000 up take a surrogate pair, so
  // "A😀" counts 1 + 2 = 3 units.
  for (size_t pos = 0; pos < utf8.size();) units += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace

std::vector<Part> SectionTest::ExportParts(bool client_data, size_t max_parts) {
  std::vector<Part> parts;
  for (;;) {
    if (parts.size() == max_parts) {
      ADD_FAILURE() << "the section did not end within " << max_parts << " parts";
      return parts;
    }
    Part part;
    // Counted before the call, so that the lines of earlier parts can be cut off the front
    // afterwards.
    const size_t lines_before = JournalLines().size();
    part.more = client_data ? GetClientData(*run_, document_) : GetInfoData(*run_, document_);
    // The same document_ serves every call, so all that is needed from it is copied into the part
    // before the next one is built.
    part.bytes = document_.SavedBytes();
    part.length = document_.Length();
    part.xml_units = Utf16Units(document_.Xml());
    part.root = ParseSaved(part.bytes);
    part.lines = JournalLines();
    part.lines.erase(part.lines.begin(), part.lines.begin() + static_cast<long>(lines_before));
    const bool more = part.more;
    parts.push_back(std::move(part));
    if (!more) return parts;
  }
}

std::vector<Part> SectionTest::ExportInfoData(size_t max_parts) {
  return ExportParts(false, max_parts);
}

std::vector<Part> SectionTest::ExportClientData(size_t max_parts) {
  return ExportParts(true, max_parts);
}

std::vector<std::string> SectionTest::JournalLines() {
  std::vector<std::string> lines;
  std::istringstream in(Cp1251ToUtf8(ReadFileBytes(journal_->JournalPath())));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "[hh:mm:ss.zzz] " + text
    lines.push_back(line.size() >= 15 ? line.substr(15) : line);
  }
  return lines;
}

std::vector<const XNode*> Clients(const std::vector<Part>& parts) {
  std::vector<const XNode*> out;
  for (const Part& p : parts) {
    for (const XNode* c : p.root.Children("Client")) out.push_back(c);
  }
  return out;
}

std::vector<const XNode*> Roots(const std::vector<Part>& parts) {
  std::vector<const XNode*> roots;
  for (const Part& p : parts) roots.push_back(&p.root);
  return roots;
}

// Meant for comparing, not for parsing: values are not escaped, and the text comes before the
// children wherever it stood. Attribute order is kept, so a changed order counts as a difference.
std::string Canonical(const XNode& node) {
  std::string out = "<" + node.name;
  for (const auto& [name, value] : node.attributes) out += " " + name + "=\"" + value + "\"";
  out += ">" + node.text;
  for (const XNode& c : node.children) out += Canonical(c);
  return out + "</" + node.name + ">";
}

namespace {

// One container with the rows of all its pieces.
struct Joined {
  const XNode* first;  // the first piece, for the name and the attributes before the markers
  std::string type, total;
  std::vector<const XNode*> rows;
};

bool Open(const Joined& c) { return c.type == "1" || c.type == "2"; }

// Appends `container` to `list`, joining it with the last one when that one was left open.
void AddPiece(std::vector<Joined>& list, const XNode& container, bool may_continue) {
  const std::string type = container.Attr("DataType");
  // Pieces marked 1, 2 and 3 with 1001, 1001 and 498 rows become one entry of 2500 rows. Type and
  // total are taken from the newest piece, so the entry ends with the values of the last one.
  if (may_continue && !list.empty() && Open(list.back())) {
    Joined& last = list.back();
    EXPECT_EQ(container.name, last.first->name) << "a cut container must go on first";
    EXPECT_TRUE(type == "2" || type == "3") << container.name << " goes on with " << type;
    last.type = type;
    last.total = container.Attr("DataTypeTotal");
    for (const XNode& r : container.children) last.rows.push_back(&r);
    return;
  }
  if (!list.empty()) {
    EXPECT_FALSE(Open(list.back())) << list.back().first->name << " not ended";
  }
  EXPECT_TRUE(type == "1" || type == "3") << container.name << " starts with " << type;
  Joined j{&container, type, container.Attr("DataTypeTotal"), {}};
  for (const XNode& r : container.children) j.rows.push_back(&r);
  list.push_back(std::move(j));
}

std::string CanonicalJoined(const std::vector<Joined>& list) {
  std::string out;
  for (const Joined& c : list) {
    // Only the final marker and total are written, so a container that was cut reads the same as
    // one exported whole.
    EXPECT_EQ(c.type, "3") << c.first->name << " never ended";
    out += "<" + c.first->name + " DataType=\"" + c.type + "\" DataTypeTotal=\"" + c.total + "\">";
    for (const XNode* r : c.rows) out += Canonical(*r);
    out += "</" + c.first->name + ">";
  }
  return out;
}

}  // namespace

std::string JoinedParts(const std::vector<const XNode*>& roots, bool client_data) {
  if (!client_data) {
    std::vector<Joined> containers;
    for (const XNode* root : roots) {
      // The root's attributes are left out of the result, so exports made at different times can
      // still be equal.
      for (const XNode& c : root->children) AddPiece(containers, c, true);
    }
    return CanonicalJoined(containers);
  }
  struct Client {
    const XNode* element;
    std::vector<Joined> containers;
  };
  std::vector<Client> clients;
  for (const XNode* root : roots) {
    bool first_in_part = true;
    for (const XNode* c : root->Children("Client")) {
      // Only the first client of a part can continue the previous one, and only if that client's
      // last container was left open; otherwise the element starts a new client.
      bool goes_on = first_in_part && !clients.empty() && !clients.back().containers.empty() &&
                     Open(clients.back().containers.back());
      first_in_part = false;
      if (goes_on) {
        EXPECT_EQ(c->attributes, clients.back().element->attributes)
            << "a repeated client keeps its attributes";
      } else {
        clients.push_back(Client{c, {}});
      }
      for (const XNode& container : c->children) {
        AddPiece(clients.back().containers, container, goes_on);
        // Just the first container of a repeated client may be a continuation; for the ones after
        // it AddPiece expects the container before to have ended.
        goes_on = false;
      }
    }
  }
  std::string out;
  for (const Client& c : clients) {
    XNode head = *c.element;
    head.children.clear();
    std::string element = Canonical(head);
    // Cuts the closing tag off the childless client, so that its joined containers can be placed
    // inside the element.
    out += element.substr(0, element.size() - std::string("</Client>").size());
    out += CanonicalJoined(c.containers) + "</Client>";
  }
  return out;
}

}  // namespace halvex::testing
