// A received intake document loaded with libxml2, and the node access the intake needs.
//
// The parser detects the encoding from the bytes (a BOM, the encoding of the XML declaration,
// UTF-8 otherwise); every text handed out is UTF-8. Text nodes of blanks only are dropped at
// loading, so that the indentation between elements counts as no node. The parser reads no
// external entity or DTD and touches no network.
//
// Top-level nodes are counted as a DOM counts them: the XML declaration is the first one
// when the document has it.
//
// Threads: one thread at a time per document; documents are independent of each other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace halvex::intake {

using XmlNode = _xmlNode;

class XmlLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IntakeDocumentXml {
 public:
  // Throws XmlLoadError with the parser's message when the bytes are no well-formed document.
  static std::unique_ptr<IntakeDocumentXml> Load(std::span<const uint8_t> bytes);
  ~IntakeDocumentXml();
  IntakeDocumentXml(const IntakeDocumentXml&) = delete;
  IntakeDocumentXml& operator=(const IntakeDocumentXml&) = delete;

  bool HasDeclaration() const;
  // The top-level node at `index` after the declaration's place; nullptr past the end. With
  // a declaration, index 0 is the declaration itself and gives nullptr too (it is no node
  // here).
  XmlNode* TopLevelNode(size_t index) const;

  static bool IsElement(const XmlNode* node);
  // An element's qualified name; "#text", "#comment", "#cdata-section" for those nodes.
  static std::string NodeName(const XmlNode* node);
  // Every child node, in document order.
  static std::vector<XmlNode*> ChildNodes(const XmlNode* node);
  // The first child element with this name, or nullptr.
  static XmlNode* ChildElement(const XmlNode* node, const char* name);
  // An attribute without namespace; nullopt when missing or when node is no element.
  static std::optional<std::string> Attribute(const XmlNode* node, const char* name);
  // The text of a node: of an element, all text inside it; of other nodes, their content.
  static std::string Text(const XmlNode* node);

 private:
  explicit IntakeDocumentXml(_xmlDoc* doc) : doc_(doc) {}
  _xmlDoc* doc_;
};

}  // namespace halvex::intake
