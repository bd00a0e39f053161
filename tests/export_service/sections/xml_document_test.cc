/*
 * Checks that an XML document built step by step agrees with itself in every view: its UTF-8 text,
 * the lengths it keeps while growing, and the bytes it saves. Fixed cases pin the exact text, the
 * refused names and handles, and the reuse of one document by reset, clearing and rollback. For
 * larger parts, a builder applies each random step to the document and to a plain model, comparing
 * the kept length with the text after each one. The saved bytes then go through libxml2, and the
 * tree read back must equal the model. The last test writes a file and gives it to xmllint.
 */
#include "export_service/sections/xml_document.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

// Saved bytes begin with exactly this, CR LF included. SavedToXml cuts it off by its size, so a
// change here must match what SavedBytes() writes.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";

// Length in UTF-16 units, the unit of Length(). A character from U+10000 up takes a surrogate pair
// and counts as two: "a😀" is 5 bytes of UTF-8 and gives 3.
size_t Utf16Length(std::string_view utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) n += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return n;
}

// What a parser must read back for a value set as `utf8` (valid UTF-8): characters that XML
// cannot carry come back as U+FFFD, everything else unchanged.
std::string ReadBack(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = NextCodePoint(utf8, pos);
    // Below 0x20 just tab, line feed and carriage return pass; above it U+FFFE and U+FFFF fail. So
    // "a\x01" reads back as "a" and U+FFFD. Surrogates need no test because valid UTF-8 cannot
    // hold them.
    bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == 9 || cp == 10 || cp == 13);
    AppendUtf8(out, allowed ? cp : 0xFFFD);
  }
  return out;
}

// A document as a parser sees it.
struct Tree {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // All text directly inside the element, joined. Where it stood relative to the children is lost,
  // so the comparison of trees cannot see that; the exact text cases do.
  std::string text;
  std::vector<Tree> children;
  // Member by member and in order: the same attributes or children in another order make the trees
  // unequal.
  bool operator==(const Tree&) const = default;
};

// Lets gtest print both trees when a comparison fails. Values are written raw between brackets, so
// the result is for reading and is not XML.
std::ostream& operator<<(std::ostream& os, const Tree& t) {
  os << "<" << t.name;
  for (auto& [n, v] : t.attributes) os << " " << n << "=[" << v << "]";
  os << ">[" << t.text << "]";
  for (auto& c : t.children) os << c;
  return os << "</" << t.name << ">";
}

Tree FromLibxml(xmlNode* e) {
  Tree t;
  t.name = reinterpret_cast<const char*>(e->name);
  for (xmlAttr* a = e->properties; a != nullptr; a = a->next) {
    // The value is a list of nodes; the last argument has entities replaced by their text. The
    // string is a copy that must be freed here, and it can be null for an empty attribute, which
    // is stored as "".
    xmlChar* v = xmlNodeListGetString(e->doc, a->children, 1);
    t.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                              v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
  }
  for (xmlNode* c = e->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      t.children.push_back(FromLibxml(c));
    } else if (c->type == XML_TEXT_NODE) {
      // Appended, not assigned, because child elements can split the text into several nodes.
      t.text += reinterpret_cast<const char*>(c->content);
    }
  }
  return t;
}

// Parses saved bytes with libxml2; fails the test when they are not well-formed.
Tree Parse(const std::string& bytes) {
  // The tree copies every string out of libxml2, so it stays valid once the document and the
  // context are freed below.
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  xmlDocPtr doc =
      xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), "part.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  Tree t;
  // After a failure the returned tree stays empty, so a comparison with the expected tree fails
  // too, next to the parser's message.
  if (doc == nullptr || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    ADD_FAILURE() << "not well-formed: " << (err && err->message ? err->message : "?");
  } else {
    EXPECT_STREQ(reinterpret_cast<const char*>(doc->encoding), "windows-1251");
    t = FromLibxml(xmlDocGetRootElement(doc));
  }
  // Freeing the context does not free the document it made, so each needs its own call.
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return t;
}

// Saved bytes back to the UTF-8 text of the root element, decimal references resolved: this
// must be exactly Xml().
std::string SavedToXml(const std::string& saved) {
  // Drops the declaration in front and the CR LF at the end. The input must be at least that long;
  // ExpectConsistent checks the size and both ends before it calls this.
  std::string body = saved.substr(kDeclaration.size(), saved.size() - kDeclaration.size() - 2);
  std::string utf8 = Cp1251ToUtf8(body);
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    // A digit must follow "&#", so hexadecimal references such as "&#x9;" are left alone: they
    // belong to Xml() itself. Decimal ones appear when the text is saved for characters the code
    // page lacks. An ampersand from the data is written as "&amp;" and cannot start a match.
    if (utf8.compare(i, 2, "&#") == 0 && i + 2 < utf8.size() && isdigit(utf8[i + 2])) {
      size_t semi = utf8.find(';', i);
      // For "&#21152;" at i = 0, semi is 7 and the 5 characters from position 2 give 21152, which
      // is "加". Reading goes on after the semicolon.
      AppendUtf8(out, static_cast<char32_t>(std::stoul(utf8.substr(i + 2, semi - i - 2))));
      i = semi + 1;
    } else {
      out += utf8[i++];
    }
  }
  return out;
}

// Every view of the document agrees: the kept lengths, the text, the saved bytes.
void ExpectConsistent(const XmlDocument& doc) {
  // The ASSERT macros leave this function alone, not the calling test, which goes on after a
  // failure.
  const std::string xml = doc.Xml();
  ASSERT_EQ(doc.Length(), Utf16Length(xml)) << xml;
  const std::string saved = doc.SavedBytes();
  // ByteLength() counts the body without the declaration; the 2 is the closing CR LF.
  ASSERT_EQ(saved.size(), kDeclaration.size() + doc.ByteLength() + 2);
  ASSERT_EQ(saved.substr(0, kDeclaration.size()), kDeclaration);
  ASSERT_EQ(saved.substr(saved.size() - 2), "\r\n");
  ASSERT_EQ(SavedToXml(saved), xml);
}

// --- The exact text ---------------------------------------------------------------------------

struct TextCase {
  const char* what;
  std::function<void(XmlDocument&)> build;  // on a document whose root is "r"
  std::string xml;                          // Xml(), UTF-8
  std::string body;                         // saved body in windows-1251, when it differs
};

TEST(XmlDocumentText, WritesWhatTheWebSideReads) {
  const std::vector<TextCase> cases = {
      {"an empty root is self-closed", [](XmlDocument&) {}, "<r/>", ""},
      {"child and attribute",
       [](XmlDocument& d) {
         d.SetAttribute(d.root(), "x", "1");
         d.AddElement(d.root(), "b");
       },
       "<r x=\"1\"><b/></r>", ""},
      {"attribute changed after the children keeps its place",
       [](XmlDocument& d) {
         // DataType is set three times, the last time to an empty value. It must stay in front of
         // DataTypeTotal and be written as "" instead of vanishing.
         auto c = d.AddElement(d.root(), "Cards");
         d.SetAttribute(c, "DataType", "1");
         d.AddElement(c, "Card");
         d.SetAttribute(c, "DataType", "3");
         d.SetAttribute(c, "DataTypeTotal", "12345");
         d.SetAttribute(c, "DataType", "");
       },
       "<r><Cards DataType=\"\" DataTypeTotal=\"12345\"><Card/></Cards></r>", ""},
      {"text escapes & < > only",
       [](XmlDocument& d) { d.AddTextElement(d.root(), "t", "a&b<c>d\"e'f"); },
       "<r><t>a&amp;b&lt;c&gt;d\"e'f</t></r>", ""},
      {"attribute escapes & < > and the double quote",
       [](XmlDocument& d) { d.SetAttribute(d.root(), "a", "\"&<>'"); },
       "<r a=\"&quot;&amp;&lt;&gt;'\"/>", ""},
      {"white space in attributes is kept by references",
       [](XmlDocument& d) { d.SetAttribute(d.root(), "a", "1\t2\n3\r4"); },
       "<r a=\"1&#x9;2&#xA;3&#xD;4\"/>", ""},
      {"tab and line feed in text stay, carriage return is a reference",
       [](XmlDocument& d) { d.SetText(d.root(), "1\t2\n3\r\n4"); }, "<r>1\t2\n3&#xD;\n4</r>", ""},
      {"characters forbidden in XML become U+FFFD",
       [](XmlDocument& d) { d.SetText(d.root(), std::string("a\x01z\x1f", 4) + "\xEF\xBF\xBE"); },
       "<r>a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD</r>", "<r>a&#65533;z&#65533;&#65533;</r>"},
      {"empty text leaves the element empty",
       [](XmlDocument& d) {
         d.AddTextElement(d.root(), "e", "");
         auto t = d.AddTextElement(d.root(), "f", "x");
         d.SetText(t, "");
       },
       "<r><e/><f/></r>", ""},
      {"text comes before the children",
       [](XmlDocument& d) {
         // The child is added first on purpose: text set later must still be written in front of
         // it.
         d.AddElement(d.root(), "b");
         d.SetText(d.root(), "t");
       },
       "<r>t<b/></r>", ""},
      {"Cyrillic is written in windows-1251",
       [](XmlDocument& d) { d.SetAttribute(d.root(), "Name", "Ёлка Привет №5"); },
       "<r Name=\"Ёлка Привет №5\"/>",
       "<r Name=\"\xA8\xEB\xEA\xE0 \xCF\xF0\xE8\xE2\xE5\xF2 \xB9\x35\"/>"},
      {"characters outside windows-1251 become references, the euro sign does not",
       [](XmlDocument& d) { d.SetText(d.root(), "€中😀é"); }, "<r>€中😀é</r>",
       "<r>\x88&#20013;&#128512;&#233;</r>"},
      {"a byte outside UTF-8 is a windows-1251 character",
       [](XmlDocument& d) { d.SetText(d.root(), "\xC0\xFF!"); }, "<r>Ая!</r>", "<r>\xC0\xFF!</r>"},
      {"the undefined byte 0x98 does not reach the file",
       [](XmlDocument& d) { d.SetText(d.root(), "\x98"); }, "<r>\xEF\xBF\xBD</r>",
       "<r>&#65533;</r>"},
      {"names built from data",
       [](XmlDocument& d) {
         auto c = d.AddElement(d.root(), "ConfDRReqs");
         d.AddElement(c, "DR" + std::to_string(17));
         d.AddElement(c, "DR");
         d.AddElement(c, "LstCrd5");
       },
       "<r><ConfDRReqs><DR17/><DR/><LstCrd5/></ConfDRReqs></r>", ""},
      {"a Cyrillic name", [](XmlDocument& d) { d.AddTextElement(d.root(), "Имя", "x"); },
       "<r><Имя>x</Имя></r>", "<r><\xC8\xEC\xFF>x</\xC8\xEC\xFF></r>"},
      {"deep nesting closes every level",
       [](XmlDocument& d) {
         // "z" goes to the root while "a" and "b" were the last elements filled, so the end tags
         // of both must come before it.
         auto a = d.AddElement(d.root(), "a");
         auto b = d.AddElement(a, "b");
         d.AddTextElement(b, "c", "1");
         d.AddElement(d.root(), "z");
       },
       "<r><a><b><c>1</c></b></a><z/></r>", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document for each case, so no attribute or name of one case can change the text of the
    // next.
    XmlDocument doc("r");
    c.build(doc);
    EXPECT_EQ(doc.Xml(), c.xml);
    const std::string saved = doc.SavedBytes();
    // An empty body stands for "same as Xml()", which holds when the text is pure ASCII and needs
    // no decimal reference.
    const std::string body = c.body.empty() ? c.xml : c.body;
    EXPECT_EQ(saved, std::string(kDeclaration) + body + "\r\n");
    ExpectConsistent(doc);
  }
}

TEST(XmlDocumentText, RejectsNamesThatAreNotXmlNames) {
  XmlDocument doc("r");
  // "中" is a letter XML would allow in a name, but windows-1251 lacks it and a name cannot hold a
  // character reference. The Cyrillic name in the cases above is accepted because the code page
  // has its letters.
  for (const char* bad : {"", "1a", "a b", "DR1,5", "a&b", "-a", "中", "x\"y"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(doc.AddElement(doc.root(), bad), std::invalid_argument);
    EXPECT_THROW(doc.SetAttribute(doc.root(), bad, "v"), std::invalid_argument);
    EXPECT_THROW(doc.Intern(bad), std::invalid_argument);
  }
  // Set after the failed calls to show that the document still takes changes, and before the
  // failed Reset to show that Reset checks the name before it drops the old root.
  doc.SetAttribute(doc.root(), "kept", "1");
  EXPECT_THROW(doc.Reset("a b"), std::invalid_argument);
  // Nothing of the failed calls is left behind, and the document keeps its root.
  EXPECT_EQ(doc.Xml(), "<r kept=\"1\"/>");
  ExpectConsistent(doc);
}

TEST(XmlDocumentText, RejectsHandlesItDoesNotHave) {
  XmlDocument doc("r");
  // The document holds just its root here, so handle 1 is already out of range, as is 5. Both must
  // throw and leave the document as it was.
  EXPECT_THROW(doc.AddElement(XmlElement{5}, "a"), std::out_of_range);
  EXPECT_THROW(doc.SetAttribute(XmlElement{1}, "a", "v"), std::out_of_range);
  // A valid parent with a name number that was not handed out: the name is checked as well as the
  // element.
  EXPECT_THROW(doc.AddElement(doc.root(), XmlName{1000}), std::out_of_range);
  EXPECT_EQ(doc.Xml(), "<r/>");
}

// --- Reuse across parts ------------------------------------------------------------------------

TEST(XmlDocumentParts, ResetAndClearStartTheNextPart) {
  XmlDocument doc("ClientList");
  // Interned before the first Reset, then used after both of them, so the handle has to stay valid
  // from part to part.
  const XmlName client = doc.Intern("Client");
  doc.Reset("ClientData");
  doc.SetAttribute(doc.root(), "EmitentID", "15");
  doc.SetAttribute(doc.root(), "CurrDate", "14-06-2012 15:46:48");
  for (int i = 0; i < 3; ++i) {
    auto c = doc.AddElement(doc.root(), client);
    doc.SetAttribute(c, "Name", "Клиент & сын");
    doc.AddElement(c, "DR" + std::to_string(i));
  }
  // Removes the three clients but keeps the root with its attributes, so the next part needs no
  // new header. The root is self-closed again until a child is added.
  doc.ClearChildren();
  EXPECT_EQ(doc.Xml(), "<ClientData EmitentID=\"15\" CurrDate=\"14-06-2012 15:46:48\"/>");
  ExpectConsistent(doc);
  doc.AddElement(doc.root(), client);
  EXPECT_EQ(doc.Xml(),
            "<ClientData EmitentID=\"15\" CurrDate=\"14-06-2012 15:46:48\"><Client/></ClientData>");
  ExpectConsistent(doc);

  // The interned name outlives the reset; names made from data are made again.
  doc.Reset("InfoData");
  auto c = doc.AddElement(doc.root(), client);
  // "DR1" was already used before the reset, for i = 1. Adding it again must neither fail nor
  // bring back anything of the old part.
  doc.AddElement(c, "DR1");
  EXPECT_EQ(doc.Xml(), "<InfoData><Client><DR1/></Client></InfoData>");
  ExpectConsistent(doc);
}

// A row that cannot be written whole is taken back: the document is as before it, empty
// container ("<c/>") and saved bytes included, and goes on as if the row had never been.
TEST(XmlDocumentParts, RollBackTakesARowBack) {
  XmlDocument doc("ClientData");
  const auto client = doc.AddElement(doc.root(), "Client");
  doc.SetAttribute(client, "ID", "1");
  const auto container = doc.AddElement(client, "ConfDRReqs");
  // Both passes use the same document. In the first the container is empty and must return to its
  // self-closed form; in the second it already holds DR17 and must keep its open form and that
  // row.
  for (const bool first_row_kept : {false, true}) {
    SCOPED_TRACE(first_row_kept);
    if (first_row_kept) doc.AddElement(container, "DR17");
    const std::string xml = doc.Xml();
    const std::string saved = doc.SavedBytes();
    // The mark is taken on the container before the row is added to it. Everything added after it
    // is what RollBack removes.
    const XmlDocument::Mark mark = doc.MarkAt(container);
    const auto row = doc.AddElement(container, "DRReq");
    // Escapes and Cyrillic make the text length, the UTF-8 size and the saved size differ, so a
    // rollback that restores just one of the counts is noticed.
    doc.SetAttribute(row, "Price", "Цена & <1>");
    doc.AddTextElement(row, "Note", "x");
    doc.RollBack(mark);
    EXPECT_EQ(doc.Xml(), xml);
    EXPECT_EQ(doc.SavedBytes(), saved);
    ExpectConsistent(doc);
  }
  doc.AddElement(container, "DR4");
  // Added to the client, one level above the rollback, to show that the outer element can still
  // grow too.
  doc.AddElement(client, "Holders");
  EXPECT_EQ(doc.Xml(),
            "<ClientData><Client ID=\"1\"><ConfDRReqs><DR17/><DR4/></ConfDRReqs><Holders/>"
            "</Client></ClientData>");
  ExpectConsistent(doc);
}

TEST(XmlDocumentParts, FindsChildrenAndAttributes) {
  // The order list looks its section elements up by name.
  XmlDocument doc("XmlOrderList");
  // The order covers both lookups: the second InfoData is found as the newest child, the second
  // ClientList behind another one. Each section must appear once, holding two files.
  for (const char* section : {"ClientList", "InfoData", "InfoData", "ClientList"}) {
    auto e = doc.FindChild(doc.root(), section);
    if (!e) e = doc.AddElement(doc.root(), section);
    doc.AddTextElement(*e, "File", std::string(section) + ".xml");
  }
  EXPECT_EQ(doc.Xml(),
            "<XmlOrderList><ClientList><File>ClientList.xml</File><File>ClientList.xml</File>"
            "</ClientList><InfoData><File>InfoData.xml</File><File>InfoData.xml</File></InfoData>"
            "</XmlOrderList>");
  EXPECT_FALSE(doc.FindChild(doc.root(), "ClientData"));

  // Attribute() must give back the value as it was set, not the escaped form in the text. A
  // missing attribute is nullopt, which differs from an empty value.
  doc.SetAttribute(doc.root(), "a", "x\"&<>\t\n\r😀ё");
  EXPECT_EQ(doc.Attribute(doc.root(), "a"), "x\"&<>\t\n\r😀ё");
  EXPECT_EQ(doc.Attribute(doc.root(), "b"), std::nullopt);
}

// --- The measure over a whole generated part ---------------------------------------------------

// Applies the same building steps to a document and to the tree a parser should read back.
class PartBuilder {
 public:
  // Keeps a reference, so the document must outlive the builder. A fixed seed repeats the same
  // steps in every run.
  PartBuilder(XmlDocument& doc, uint32_t seed) : doc_(doc), rng_(seed) {}

  void Start(const std::string& root) {
    doc_.Reset(root);
    // The model and the handles restart together, with the root at index 0 in both. Indices
    // returned by Add before this call are no longer valid.
    nodes_.assign(1, Node{root, {}, "", {}});
    handles_.assign(1, doc_.root());
    Check();
  }

  // Every step is followed by a check that the measure equals the length of the text, so each
  // size test a section makes would cut at the same row as serialising the root would.
  size_t Add(size_t parent, const std::string& name) {
    handles_.push_back(doc_.AddElement(handles_[parent], name));
    nodes_.push_back(Node{name, {}, "", {}});
    // Children are kept as indices because nodes_ moves its elements when it grows, which would
    // break pointers.
    nodes_[parent].children.push_back(nodes_.size() - 1);
    Check();
    return nodes_.size() - 1;
  }
  void Attr(size_t e, const std::string& name, const std::string& value) {
    doc_.SetAttribute(handles_[e], name, value);
    auto& attrs = nodes_[e].attrs;
    // A repeated name replaces the value in place, as the document does. Appending it would change
    // the order and make the trees unequal.
    auto it = std::find_if(attrs.begin(), attrs.end(), [&](auto& a) { return a.first == name; });
    if (it == attrs.end()) {
      attrs.emplace_back(name, ReadBack(value));
    } else {
      it->second = ReadBack(value);
    }
    Check();
  }
  void Text(size_t e, const std::string& text) {
    doc_.SetText(handles_[e], text);
    // The document gets the raw text, the model what a parser returns for it. A second call
    // replaces the first text.
    nodes_[e].text = ReadBack(text);
    Check();
  }

  std::string Value() {
    // The pieces mix plain text with escapes, controls, Cyrillic, characters outside the code page
    // and surrogate pairs. "&amp;" is data here and must be escaped again, to "&amp;amp;", to read
    // back unchanged.
    static const std::vector<std::string> pieces = {"plain",
                                                    "Иванов Пётр",
                                                    "a&b",
                                                    "<tag>",
                                                    "\"quoted\"",
                                                    "it's",
                                                    "tab\there",
                                                    "line\nfeed",
                                                    "cr\rlf",
                                                    "😀",
                                                    "中文",
                                                    "€",
                                                    "ё",
                                                    std::string("\x01", 1),
                                                    "",
                                                    "12,5",
                                                    ">>",
                                                    "&amp;",
                                                    "\xEF\xBF\xBE",
                                                    "№",
                                                    "𝄞 clef"};
    std::string v;
    // Joins zero to three pieces, so empty values occur as well.
    for (int n = static_cast<int>(rng_() % 4); n > 0; --n) v += pieces[rng_() % pieces.size()];
    return v;
  }
  // A number from 0 to n - 1; n must not be 0.
  uint32_t Pick(uint32_t n) { return rng_() % n; }

  // Builds the tree from the indices by recursion; without an argument it starts at the root.
  Tree Expected(size_t i = 0) const {
    Tree t{nodes_[i].name, nodes_[i].attrs, nodes_[i].text, {}};
    for (size_t c : nodes_[i].children) t.children.push_back(Expected(c));
    return t;
  }

 private:
  struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<size_t> children;
  };
  void Check() {
    // Each check writes out the whole document, so after a first failure the rest are skipped,
    // which also keeps one error from being reported at every later step.
    if (HasFailure()) return;
    ASSERT_EQ(doc_.Length(), Utf16Length(doc_.Xml()));
  }
  static bool HasFailure() { return ::testing::Test::HasFailure(); }

  XmlDocument& doc_;
  std::mt19937 rng_;
  // Parallel to handles_: the same index means the same element in the model and in the document.
  std::vector<Node> nodes_;
  std::vector<XmlElement> handles_;
};

// One ClientData-like part: clients with attributes, containers marked before and after their
// rows, rows with child elements, attributes and nested lists, confirmation names from data,
// `var` children left out, values that need escaping, Cyrillic and supplementary characters.
void BuildPart(PartBuilder& b, int clients) {
  b.Start("ClientData");
  b.Attr(0, "EmitentID", "15");
  b.Attr(0, "FilialNum", "0");
  b.Attr(0, "CurrDate", "14-06-2012 15:46:48");
  for (int i = 0; i < clients; ++i) {
    size_t client = b.Add(0, "Client");
    for (const char* a : {"ID", "Type", "Name", "RptName", "EMail"}) b.Attr(client, a, b.Value());
    for (const char* container : {"Holders", "Cards", "TRNs", "ConfDRReqs", "Ondraks"}) {
      size_t c = b.Add(client, container);
      b.Attr(c, "DataType", b.Pick(2) ? "1" : "2");
      // Zero to three rows, so some containers stay empty and self-closed.
      const uint32_t rows = b.Pick(4);
      for (uint32_t r = 0; r < rows; ++r) {
        if (std::string(container) == "Cards") {
          size_t card = b.Add(c, "Card");
          for (const char* a : {"Num", "State", "CardHolder", "Expiry_Date"}) {
            b.Attr(card, a, b.Value());
          }
          for (uint32_t p = b.Pick(3); p > 0; --p) {
            size_t purse = b.Add(card, "Purse");
            // Add returns the index that Text fills. Add draws no random number, so the order in
            // which the two arguments are evaluated does not change the sequence.
            b.Text(b.Add(purse, "ServiceID"), std::to_string(p));
            b.Text(b.Add(purse, "Balance"), b.Value());
          }
        } else if (std::string(container) == "ConfDRReqs") {
          b.Add(c, "DR" + std::to_string(b.Pick(100000)));
        } else if (std::string(container) == "Holders") {
          size_t holder = b.Add(c, "Holder");
          b.Text(holder, b.Value());
          if (b.Pick(3) == 0) b.Text(holder, b.Value());  // text replaced
        } else {
          size_t row = b.Add(c, "TRN");
          for (const char* field : {"Trn_GUID", "Amount", "Schema_Number", "AccTrnComment"}) {
            if (b.Pick(3) == 0) continue;  // a NULL `var` field leaves its element out
            b.Text(b.Add(row, field), b.Value());
          }
        }
      }
      if (b.Pick(3)) {
        // Two times in three the attribute is rewritten after the rows are in, so the length must
        // be corrected in a start tag that already has content behind it. With 3 rows the total is
        // "3000".
        b.Attr(c, "DataType", "3");
        b.Attr(c, "DataTypeTotal", std::to_string(rows * 1000));
      }
    }
    if (b.Pick(4) == 0) b.Attr(client, "Name", b.Value());  // changed after its children
  }
}

TEST(XmlDocumentMeasure, EqualsTheTextLengthAtEveryStepAndTheFileParses) {
  XmlDocument doc;
  PartBuilder builder(doc, 20120614);
  // The document and the builder are reused, so each part starts from a Reset of the one before.
  // The random sequence runs on, which gives each part other data.
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    BuildPart(builder, 25);
    // A failed check inside the builder does not stop this test by itself; this line does, before
    // the larger comparisons.
    ASSERT_FALSE(::testing::Test::HasFailure());
    ExpectConsistent(doc);
    EXPECT_EQ(Parse(doc.SavedBytes()), builder.Expected());
  }
}

TEST(XmlDocumentMeasure, FileOnDiskIsWellFormedForXmllint) {
  testing::TempDir dir;
  XmlDocument doc;
  PartBuilder builder(doc, 7);
  BuildPart(builder, 10);
  const std::string path = dir.File("HalvexMervoClientData_1.xml");
  doc.SaveToFile(path);
  EXPECT_EQ(testing::ReadFileBytes(path), doc.SavedBytes());
  // Needs xmllint on the path. The quotes keep the path one argument for the shell, and exit
  // status 0 means the file parsed.
  const std::string cmd = "xmllint --noout '" + path + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // A folder that is not there gives an error naming the file.
  try {
    doc.SaveToFile(dir.File("missing/part.xml"));
    // Reached when SaveToFile returns normally; without it, a save that failed silently would pass
    // the test.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/part.xml"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace halvex
