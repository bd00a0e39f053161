// The XML document that the document sections (InfoData, ClientData) and the order list are
// built in, part by part, and saved as windows-1251 files.
//
// Text form. `Xml()` gives the root element's text the way the web side has always received it:
// no indentation, no blanks between tags, attributes in the order they were first set, an
// element without children and without text closed as "<b/>", otherwise "<b ...>text and
// children</b>" (text first). Escapes: "&amp;", "&lt;", "&gt;" everywhere, "&quot;" in attribute
// values; tab, line feed and carriage return in attribute values and carriage return in text as
// "&#x9;", "&#xA;", "&#xD;" (a parser would otherwise turn them into blanks or line feeds);
// characters that XML 1.0 forbids (other control characters, U+FFFE, U+FFFF) become U+FFFD.
// Setting an empty text leaves the element empty ("<b/>").
//
// Size measure. `Length()` is the length of `Xml()` in UTF-16 code units (a character outside
// the Basic Multilingual Plane counts 2), which is how the part size limit has always been
// measured. It is kept up to date by every change, so reading it costs O(1) however large the
// part has grown.
//
// Saved form. `AppendSaved()` / `SaveToFile()` write "<?xml version="1.0"
// encoding="windows-1251"?>", CR LF, the root element's text converted to windows-1251 and CR LF. A
// character that windows-1251 cannot hold is written as a decimal character reference
// ("&#128512;"), so nothing is lost. Values are converted when they are set, so saving is a copy of
// ready bytes.
//
// Input text is UTF-8; a byte that is not part of a UTF-8 sequence is taken as a windows-1251
// character, as everywhere in the program. Element and attribute names must be XML names made of
// windows-1251 characters; anything else raises std::invalid_argument, like any XML error.
//
// Handles (`XmlElement`) stay valid until the next `Reset()`/`ClearChildren()`. Names given to
// `Intern()` stay valid for the document's life; names given as text are looked up there first
// and otherwise held only until the next reset, so names built from data (a confirmation "DR17")
// do not pile up over the runs. Not thread-safe: one thread builds and saves a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvex {

// An element of one XmlDocument. Plain value; compare by index.
struct XmlElement {
  uint32_t index = 0;
  friend bool operator==(XmlElement, XmlElement) = default;
};

// An interned element or attribute name of one XmlDocument.
struct XmlName {
  uint32_t id = 0;
  friend bool operator==(XmlName, XmlName) = default;
};

class XmlDocument {
 public:
  // A document whose root element is `root_name` without attributes.
  explicit XmlDocument(std::string_view root_name = "root");
  XmlDocument& operator=(const XmlDocument&) = delete;

  // A copy of the document as it stands, to be saved on another thread while this one is
  // filled anew.
  std::unique_ptr<const XmlDocument> Copy() const;

  // Drops every element, attribute and text and starts again with a new root element
  // `root_name`. Memory is kept for the next part.
  XmlElement Reset(std::string_view root_name);
  // Drops the root's children and text, keeping the root and its attributes.
  void ClearChildren();

  XmlElement root() const { return XmlElement{0}; }

  // A permanent name for the hot path. Throws std::invalid_argument for a name that is not an
  // XML name of windows-1251 characters.
  XmlName Intern(std::string_view name);

  // Appends a new empty element as the last child of `parent`.
  // REQUIRES: parent is a handle of this document since its last reset.
  XmlElement AddElement(XmlElement parent, XmlName name);
  XmlElement AddElement(XmlElement parent, std::string_view name);

  // Appends a child element whose text is `text` (UTF-8).
  XmlElement AddTextElement(XmlElement parent, XmlName name, std::string_view text);
  XmlElement AddTextElement(XmlElement parent, std::string_view name, std::string_view text);

  // Sets an attribute: a new one goes after the element's other attributes, an existing one
  // keeps its place and gets the new value (UTF-8).
  void SetAttribute(XmlElement element, XmlName name, std::string_view value);
  void SetAttribute(XmlElement element, std::string_view name, std::string_view value);

  // Replaces the element's text (UTF-8). Child elements, if any, follow the text.
  void SetText(XmlElement element, std::string_view text);

  // What the document holds at one moment under `parent`, to go back to when what is added
  // next must not stay (a row that cannot be written whole).
  struct Mark {
    XmlElement parent;
    size_t nodes, attrs, arena, units, bytes;
    uint32_t first_child, last_child;
  };
  Mark MarkAt(XmlElement parent) const;
  // Drops every element, attribute and text added since `mark`, as if they had never been.
  // REQUIRES: since the mark, elements were only appended under mark.parent (and under those
  // elements), and attributes and texts set only on the new elements; no Reset between.
  void RollBack(const Mark& mark);

  // The first child of `parent` named `name`, if any (linear in the number of children).
  std::optional<XmlElement> FindChild(XmlElement parent, std::string_view name) const;
  // The attribute's value as UTF-8, if the element has it.
  std::optional<std::string> Attribute(XmlElement element, std::string_view name) const;

  // Length of Xml() in UTF-16 code units. O(1).
  size_t Length() const { return units_; }
  // Length of the root's text in windows-1251 bytes (declaration not included). O(1).
  size_t ByteLength() const { return bytes_; }

  // The root element's text as UTF-8 (no declaration).
  std::string Xml() const;
  // Appends the saved form (declaration, root, line ends) in windows-1251 to `out`.
  void AppendSaved(std::string& out) const;
  std::string SavedBytes() const;
  // Writes the saved form to `path`, creating or replacing the file, and returns the CRC-32 of
  // the bytes written (the packer takes it instead of reading the file twice). Throws
  // std::runtime_error naming the path and the system's reason when it cannot be written.
  uint32_t SaveToFile(const std::string& path) const;

 private:
  XmlDocument(const XmlDocument&) = default;  // by Copy only

  static constexpr uint32_t kNone = UINT32_MAX;
  // Names from Intern() have ids below kPartNameBit; names of the current part have it set.
  static constexpr uint32_t kPartNameBit = 0x80000000u;

  // A name in windows-1251 with the pieces of markup that saving writes around it.
  struct NameForms {
    explicit NameForms(std::string name)
        : text(name), open("<" + name), close("</" + name + ">"), attribute(" " + name + "=\"") {}
    std::string text, open, close, attribute;
  };
  struct Node {
    uint32_t name;
    uint32_t first_attr = kNone, last_attr = kNone;
    uint32_t first_child = kNone, last_child = kNone, next_sibling = kNone;
    uint32_t text_off = 0, text_len = 0, text_units = 0;
  };
  struct Attr {
    uint32_t name;
    uint32_t next = kNone;
    uint32_t off, len, units;
  };
  // Converted text: its place in arena_ and its UTF-16 length.
  struct Span {
    uint32_t off, len, units;
  };
  struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using NameMap = std::unordered_map<std::string, uint32_t, TransparentHash, std::equal_to<>>;

  const NameForms& Forms(uint32_t name) const {
    return (name & kPartNameBit) ? part_names_[name & ~kPartNameBit] : names_[name];
  }
  const std::string& NameText(uint32_t name) const { return Forms(name).text; }
  uint32_t LookupName(std::string_view name);
  static std::string CheckedName(std::string_view name);
  Node& NodeAt(XmlElement e);
  bool HasContent(const Node& n) const { return n.first_child != kNone || n.text_len != 0; }
  // Counts the change of `n` from empty ("<n/>") to holding content, or back.
  void ContentChanged(const Node& n, bool had, bool has);
  Span Convert(std::string_view utf8, bool attribute);
  XmlElement AppendElement(XmlElement parent, uint32_t name);
  void AppendAttribute(XmlElement element, uint32_t name, Span span);
  void SetAttributeById(XmlElement element, uint32_t name, std::string_view value);
  template <class Sink>
  void Walk(Sink& sink) const;

  std::vector<Node> nodes_;
  std::vector<Attr> attrs_;
  std::string arena_;                  // converted values and texts, windows-1251 with escapes
  std::vector<NameForms> names_;       // interned
  std::vector<NameForms> part_names_;  // names of the current part only
  NameMap name_ids_;
  NameMap part_name_ids_;
  size_t units_ = 0;
  size_t bytes_ = 0;
};

}  // namespace halvex
