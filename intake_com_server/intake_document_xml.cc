/*
 * Parses the received bytes into a libxml2 tree and gives read access to it. Load removes the
 * blank text nodes before it hands the document out, so node positions and child lists are counted
 * without indentation. The object owns the tree and frees it in its destructor; node pointers
 * given out point into that tree and must not be used after it. Strings are returned as copies.
 */
#include "intake_com_server/intake_document_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>
#include <mutex>

namespace halvex::intake {

namespace {

// CDATA sections have a node type of their own, so a blank one is kept.
bool IsBlankText(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE || node->content == nullptr) return false;
  for (const xmlChar* p = node->content; *p != 0; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  }
  return true;
}

// An element that holds nothing but blanks ends up without children, so its Text is "". Blanks
// between elements go even where the parent also holds real text.
void DropBlankText(xmlNode* parent) {
  xmlNode* child = parent->children;
  while (child != nullptr) {
    // Read before the child is freed; afterwards its links are gone.
    xmlNode* next = child->next;
    if (IsBlankText(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      DropBlankText(child);
    }
    child = next;
  }
}

// Takes over a string that libxml2 allocated and releases it with xmlFree. Null becomes "", so
// callers that must tell missing from empty have to check beforehand.
std::string TakeXmlString(xmlChar* text) {
  if (text == nullptr) return std::string();
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

// libxml2 ends its messages with a line feed, which is cut off so that the line number can follow
// on the same line.
std::string ParserMessage(const xmlParserCtxt* ctxt) {
  const xmlError& error = ctxt->lastError;
  std::string message = error.message != nullptr ? error.message : "the document cannot be read";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (error.line > 0) message += " (line " + std::to_string(error.line) + ")";
  return message;
}

}  // namespace

std::unique_ptr<IntakeDocumentXml> IntakeDocumentXml::Load(std::span<const uint8_t> bytes) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // The parser takes the length as an int; a larger size would be cut by the cast below.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw XmlLoadError("The document is too large");
  }
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(),
                                                                xmlFreeParserCtxt);
  if (!ctxt) throw XmlLoadError("Out of memory creating the XML parser");
  // The two message flags keep libxml2 from printing on stderr; the error stays in the context,
  // where ParserMessage finds it.
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The message is copied while the context still exists, and the tree is freed by hand because no
  // object owns it yet.
  if (doc == nullptr || !ctxt->wellFormed) {
    std::string message = ParserMessage(ctxt.get());
    if (doc != nullptr) xmlFreeDoc(doc);
    throw XmlLoadError(message);
  }
  // From here the tree has an owner, so an exception in the steps below frees it too.
  std::unique_ptr<IntakeDocumentXml> result(new IntakeDocumentXml(doc));
  for (xmlNode* node = doc->children; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) DropBlankText(node);
  }
  return result;
}

IntakeDocumentXml::~IntakeDocumentXml() { xmlFreeDoc(doc_); }

// libxml2 keeps no node for the declaration; it marks a document without one by standalone -1.
bool IntakeDocumentXml::HasDeclaration() const { return doc_->standalone != -1; }

// For a declaration, a comment and the root, index 1 is the comment and 2 the root; without the
// declaration they are 0 and 1.
XmlNode* IntakeDocumentXml::TopLevelNode(size_t index) const {
  if (HasDeclaration()) {
    if (index == 0) return nullptr;
    --index;
  }
  xmlNode* node = doc_->children;
  for (; node != nullptr && index > 0; --index) node = node->next;
  return node;
}

bool IntakeDocumentXml::IsElement(const XmlNode* node) {
  return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// The node must not be null. The prefix is taken as written in the document, so ChildElement
// matches the spelling of a prefix and not the namespace it stands for.
std::string IntakeDocumentXml::NodeName(const XmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      std::string name = reinterpret_cast<const char*>(node->name);
      if (node->ns != nullptr && node->ns->prefix != nullptr) {
        name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
      }
      return name;
    }
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    default:
      return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
  }
}

std::vector<XmlNode*> IntakeDocumentXml::ChildNodes(const XmlNode* node) {
  std::vector<XmlNode*> children;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    children.push_back(child);
  }
  return children;
}

XmlNode* IntakeDocumentXml::ChildElement(const XmlNode* node, const char* name) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && NodeName(child) == name) return child;
  }
  return nullptr;
}

// Presence is tested separately because TakeXmlString would turn a missing attribute into "", the
// same as an empty one. The const_cast serves libxml2's signatures; nothing is modified.
std::optional<std::string> IntakeDocumentXml::Attribute(const XmlNode* node, const char* name) {
  if (!IsElement(node)) return std::nullopt;
  xmlNode* element = const_cast<xmlNode*>(node);
  if (xmlHasNsProp(element, reinterpret_cast<const xmlChar*>(name), nullptr) == nullptr) {
    return std::nullopt;
  }
  return TakeXmlString(xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(name)));
}

std::string IntakeDocumentXml::Text(const XmlNode* node) {
  return TakeXmlString(xmlNodeGetContent(node));
}

}  // namespace halvex::intake
