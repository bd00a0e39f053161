/*
 * Keeps an XML tree in flat arrays and writes it out as windows-1251 bytes or UTF-8 text. Elements
 * and attributes are linked by index, and their names are ids into two name tables. Values are
 * escaped and converted into one shared byte arena when they are set, and two running lengths, in
 * UTF-16 units and in bytes, follow the changes. Saving walks the tree once into a buffer sized
 * from the byte length, so the counters and the markup that the walk writes must change together.
 * MarkAt and RollBack undo what was appended.
 */
#include "export_service/sections/xml_document.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/base/codepage.h"

namespace halvex {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char32_t kReplacement = 0xFFFD;

// Code points below this bound that windows-1251 holds map to their byte; everything at or
// above it (but U+FFFD, which the code page lacks too) has no byte. The highest code point of
// the code page is U+2122.
constexpr char32_t kTableEnd = 0x2130;

// Both directions of the code page in lookup tables: the Cyrillic letter U+0416 gives byte 0xC6,
// and high_half[0x46] gives U+0416 back. An index into byte_of must first be checked against
// kTableEnd.
struct CodePage {
  std::array<int16_t, kTableEnd> byte_of{};  // -1: no byte
  std::array<char32_t, 128> high_half{};     // code point of bytes 0x80..0xFF
  CodePage() {
    byte_of.fill(-1);
    for (int b = 0; b < 0x80; ++b) byte_of[b] = static_cast<int16_t>(b);
    for (int b = 0x80; b < 0x100; ++b) {
      char c = static_cast<char>(b);
      std::string utf8 = Cp1251ToUtf8(std::string_view(&c, 1));
      size_t pos = 0;
      char32_t cp = NextCodePoint(utf8, pos);
      high_half[b - 0x80] = cp;
      if (cp < kTableEnd) byte_of[cp] = static_cast<int16_t>(b);
    }
  }
};

// Built on the first call; the language makes the initialisation of a local static safe across
// threads.
const CodePage& Table() {
  static const CodePage table;
  return table;
}

// How an ASCII byte is written: 0 as itself, 1 escaped or replaced.
struct AsciiClass {
  // Carriage return stays in class 1 for both forms, while tab and line feed are plain in text
  // only. A byte of class 1 ends the fast run in Convert and must be handled by its switch.
  std::array<uint8_t, 128> text{}, attribute{};
  AsciiClass() {
    for (int c = 0; c < 0x20; ++c) text[c] = attribute[c] = 1;
    text['\t'] = text['\n'] = 0;
    for (char c : {'&', '<', '>'})
      text[static_cast<uint8_t>(c)] = attribute[static_cast<uint8_t>(c)] = 1;
    attribute['"'] = 1;
  }
};

const AsciiClass& Classes() {
  static const AsciiClass classes;
  return classes;
}

// The longest result, for a 32-bit value of ten digits, is 13 characters and the final NUL, so the
// buffer holds any input. U+1F600 gives "&#128512;".
void AppendReference(std::string& out, char32_t cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(cp));
  out.append(buf, static_cast<size_t>(n));
}

// The ranges can stop at U+218F, because CheckedName also demands a windows-1251 byte and the code
// page ends at U+2122.
bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// Decodes a UTF-8 character; a byte outside any UTF-8 sequence is a windows-1251 character.
char32_t NextChar(std::string_view s, size_t& pos) {
  const unsigned char lead = static_cast<unsigned char>(s[pos]);
  const size_t start = pos;
  char32_t cp = NextCodePoint(s, pos);
  // A real non-ASCII sequence has at least two bytes, so an advance of one byte after a lead of
  // 0x80 or more means that the decoder found no sequence there.
  if (lead >= 0x80 && pos == start + 1) cp = Table().high_half[lead - 0x80];
  return cp;
}

}  // namespace

XmlDocument::XmlDocument(std::string_view root_name) { Reset(root_name); }

// Memory stays with the vectors and the arena, since they are cleared and not replaced. Interned
// names survive; part names go, so their ids must not be used after this.
XmlElement XmlDocument::Reset(std::string_view root_name) {
  // A bad name must leave the document as it was, not without a root.
  if (!name_ids_.contains(root_name)) CheckedName(root_name);
  nodes_.clear();
  attrs_.clear();
  arena_.clear();
  part_names_.clear();
  part_name_ids_.clear();
  uint32_t name = LookupName(root_name);
  nodes_.push_back(Node{name});
  // A name takes one byte per character and holds no character beyond the Basic Multilingual
  // Plane, so its byte count is also its UTF-16 count. For "root" both lengths start at 7.
  units_ = bytes_ = NameText(name).size() + 3;  // "<root/>"
  return root();
}

// Goes through Reset, which empties the arena and the part names, so the root's name and
// attributes are copied out first and added again afterwards in the same order.
void XmlDocument::ClearChildren() {
  struct Kept {
    std::string name;   // UTF-8, to look up again after the reset
    std::string bytes;  // converted value
    uint32_t units;
  };
  std::vector<Kept> kept;
  for (uint32_t a = nodes_[0].first_attr; a != kNone; a = attrs_[a].next) {
    const Attr& attr = attrs_[a];
    kept.push_back(
        Kept{Cp1251ToUtf8(NameText(attr.name)), arena_.substr(attr.off, attr.len), attr.units});
  }
  Reset(Cp1251ToUtf8(NameText(nodes_[0].name)));
  for (const Kept& k : kept) {
    Span span{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(k.bytes.size()), k.units};
    arena_ += k.bytes;
    // The kept bytes are already escaped and converted. Passing them through Convert again would
    // turn "&amp;" into "&amp;amp;".
    AppendAttribute(root(), LookupName(k.name), span);
  }
}

// Returns the name in windows-1251, or throws before anything is stored. "DR17" passes, "17DR"
// fails on its first character. No accepted character needs escaping, which is why the markup
// pieces around a name can be prepared once and written as they are.
std::string XmlDocument::CheckedName(std::string_view name) {
  std::string bytes;
  size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    char32_t cp = NextChar(name, pos);
    int b = cp < kTableEnd ? Table().byte_of[cp] : -1;
    if (!(first ? IsNameStart(cp) : IsNameChar(cp)) || b < 0) {
      throw std::invalid_argument("\"" + std::string(name) + "\" is not a valid XML name");
    }
    bytes += static_cast<char>(b);
    first = false;
  }
  if (first) throw std::invalid_argument("an XML name cannot be empty");
  return bytes;
}

// The id is the position in names_. The name is checked before either table is touched, so a bad
// name changes nothing.
XmlName XmlDocument::Intern(std::string_view name) {
  if (auto it = name_ids_.find(name); it != name_ids_.end()) return XmlName{it->second};
  std::string bytes = CheckedName(name);
  uint32_t id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(std::move(bytes));
  name_ids_.emplace(std::string(name), id);
  return XmlName{id};
}

// Interned names win over part names. A new part name gets its position in part_names_ with
// kPartNameBit set, and Forms uses that bit to pick the table.
uint32_t XmlDocument::LookupName(std::string_view name) {
  if (auto it = name_ids_.find(name); it != name_ids_.end()) return it->second;
  if (auto it = part_name_ids_.find(name); it != part_name_ids_.end()) return it->second;
  std::string bytes = CheckedName(name);
  uint32_t id = static_cast<uint32_t>(part_names_.size()) | kPartNameBit;
  part_names_.emplace_back(std::move(bytes));
  part_name_ids_.emplace(std::string(name), id);
  return id;
}

// Checks only that the index exists, so it cannot tell a handle kept from before a reset. The
// reference is good until the next element is appended, because nodes_ may then move.
XmlDocument::Node& XmlDocument::NodeAt(XmlElement e) {
  if (e.index >= nodes_.size()) throw std::out_of_range("no such XML element");
  return nodes_[e.index];
}

// Callers take `had` before they change the node. For the name "b", "<b/>" has 4 characters and
// "<b></b>" has 7, a difference of 3.
void XmlDocument::ContentChanged(const Node& n, bool had, bool has) {
  if (had == has) return;
  // "<n/>" against "<n>" + "</n>": the name and two more characters.
  const size_t delta = NameText(n.name).size() + 2;
  if (has) {
    units_ += delta;
    bytes_ += delta;
  } else {
    units_ -= delta;
    bytes_ -= delta;
  }
}

XmlElement XmlDocument::AddElement(XmlElement parent, XmlName name) {
  if (name.id >= names_.size()) throw std::out_of_range("no such XML name");
  NodeAt(parent);
  return AppendElement(parent, name.id);
}

XmlElement XmlDocument::AddElement(XmlElement parent, std::string_view name) {
  NodeAt(parent);  // check the handle before a part name is made
  return AppendElement(parent, LookupName(name));
}

// The parent must have been checked by the caller. Adding "b" to an empty "a" turns "<a/>" (4)
// into "<a><b/></a>" (11): 3 for the parent's separate end tag and 4 for the child.
XmlElement XmlDocument::AppendElement(XmlElement parent, uint32_t name) {
  Node& p = nodes_[parent.index];
  const bool had = HasContent(p);
  const uint32_t index = static_cast<uint32_t>(nodes_.size());
  if (p.last_child == kNone) {
    p.first_child = index;
  } else {
    nodes_[p.last_child].next_sibling = index;
  }
  p.last_child = index;
  ContentChanged(p, had, true);
  nodes_.push_back(Node{name});                // `p` may dangle from here on
  const size_t n = NameText(name).size() + 3;  // "<name/>"
  units_ += n;
  bytes_ += n;
  return XmlElement{index};
}

XmlElement XmlDocument::AddTextElement(XmlElement parent, XmlName name, std::string_view text) {
  XmlElement e = AddElement(parent, name);
  SetText(e, text);
  return e;
}

XmlElement XmlDocument::AddTextElement(XmlElement parent, std::string_view name,
                                       std::string_view text) {
  XmlElement e = AddElement(parent, name);
  SetText(e, text);
  return e;
}

// Appends the escaped form of `s` to the arena and returns its place. The byte length counts the
// saved form, the units count the Xml() form: "a<" followed by U+1F600 takes 1 + 4 + 9 = 14 bytes
// but 1 + 4 + 2 = 7 units. `s` must not point into arena_, which may move while it grows.
XmlDocument::Span XmlDocument::Convert(std::string_view s, bool attribute) {
  const auto& cls = attribute ? Classes().attribute : Classes().text;
  const auto& table = Table();
  Span span{static_cast<uint32_t>(arena_.size()), 0, 0};
  size_t units = 0;
  size_t pos = 0;
  const size_t size = s.size();
  while (pos < size) {
    // A run of bytes written as they are.
    size_t run = pos;
    while (run < size) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c >= 0x80 || cls[c]) break;
      ++run;
    }
    if (run > pos) {
      arena_.append(s.data() + pos, run - pos);
      units += run - pos;
      pos = run;
      if (pos == size) break;
    }
    unsigned char c = static_cast<unsigned char>(s[pos]);
    // Just the bytes of class 1 arrive here, so the switch need not ask whether this is text or an
    // attribute: a quote, tab or line feed in text was already copied by the run above. One unit
    // is counted for the character itself, and each escape adds the rest of its length.
    if (c < 0x80) {
      ++pos;
      ++units;
      switch (c) {
        case '&':
          arena_ += "&amp;";
          units += 4;
          break;
        case '<':
          arena_ += "&lt;";
          units += 3;
          break;
        case '>':
          arena_ += "&gt;";
          units += 3;
          break;
        case '"':
          arena_ += "&quot;";
          units += 5;
          break;
        case '\t':
          arena_ += "&#x9;";
          units += 4;
          break;
        case '\n':
          arena_ += "&#xA;";
          units += 4;
          break;
        case '\r':
          arena_ += "&#xD;";
          units += 4;
          break;
        default:
          // Saved as the 8 bytes "&#65533;" but counted as one unit, because Xml() shows the
          // character U+FFFD itself.
          AppendReference(arena_, kReplacement);
          break;  // forbidden in XML
      }
      continue;
    }
    char32_t cp;
    // Cyrillic letters, the bulk of the non-ASCII text, decode here without a call.
    if ((c == 0xD0 || c == 0xD1) && pos + 1 < size &&
        (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80) {
      // For the bytes 0xD0 0x96: 0x10 << 6 is 0x400, and 0x16 added to it gives U+0416.
      cp = (char32_t{c} & 0x1F) << 6 | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
      pos += 2;
    } else {
      cp = NextChar(s, pos);
    }
    if (cp == 0xFFFE || cp == 0xFFFF) cp = kReplacement;
    units += cp >= 0x10000 ? 2 : 1;
    int b = cp < kTableEnd ? table.byte_of[cp] : -1;
    if (b >= 0) {
      arena_ += static_cast<char>(b);
    } else {
      AppendReference(arena_, cp);
    }
  }
  span.len = static_cast<uint32_t>(arena_.size() - span.off);
  span.units = static_cast<uint32_t>(units);
  return span;
}

void XmlDocument::SetAttribute(XmlElement element, XmlName name, std::string_view value) {
  if (name.id >= names_.size()) throw std::out_of_range("no such XML name");
  NodeAt(element);
  SetAttributeById(element, name.id, value);
}

void XmlDocument::SetAttribute(XmlElement element, std::string_view name, std::string_view value) {
  NodeAt(element);
  SetAttributeById(element, LookupName(name), value);
}

// Names are compared by id. The new value is converted to the end of the arena first, since its
// length is known only then.
void XmlDocument::SetAttributeById(XmlElement element, uint32_t name, std::string_view value) {
  for (uint32_t a = nodes_[element.index].first_attr; a != kNone; a = attrs_[a].next) {
    if (attrs_[a].name != name) continue;
    Attr& attr = attrs_[a];
    const size_t old_len = attr.len, old_units = attr.units;
    Span span = Convert(value, true);
    // A longer value stays at the end, and the old bytes lie unused until the next reset. The room
    // for reuse is the current length, not the largest one so far: after going from 5 bytes to 3,
    // a value of 5 bytes is placed anew.
    if (span.len <= old_len) {
      // Reuse the old place; the new bytes move down and the arena shrinks back.
      std::memmove(arena_.data() + attr.off, arena_.data() + span.off, span.len);
      arena_.resize(span.off);
      span.off = attr.off;
    }
    attr.off = span.off;
    attr.len = span.len;
    attr.units = span.units;
    units_ = units_ - old_units + span.units;
    bytes_ = bytes_ - old_len + span.len;
    return;
  }
  AppendAttribute(element, name, Convert(value, true));
}

// Does not look for an attribute of the same name; SetAttributeById has searched before, and
// ClearChildren copies a list that is already unique.
void XmlDocument::AppendAttribute(XmlElement element, uint32_t name, Span span) {
  const uint32_t index = static_cast<uint32_t>(attrs_.size());
  attrs_.push_back(Attr{name, kNone, span.off, span.len, span.units});
  Node& n = nodes_[element.index];
  if (n.last_attr == kNone) {
    n.first_attr = index;
  } else {
    attrs_[n.last_attr].next = index;
  }
  n.last_attr = index;
  const size_t name_len = NameText(name).size();
  units_ += name_len + span.units + 4;  // ' ' name '="' value '"'
  bytes_ += name_len + span.len + 4;
}

// The new text always goes to the end of the arena, and the bytes of a replaced text stay there
// unused. Setting "hi" on an empty "b" adds 2 for the text and 3 for the end tag, from "<b/>" (4)
// to "<b>hi</b>" (9). Empty text does not close an element that has children.
void XmlDocument::SetText(XmlElement element, std::string_view text) {
  NodeAt(element);
  Span span = Convert(text, false);
  Node& n = nodes_[element.index];
  const bool had = HasContent(n);
  units_ = units_ - n.text_units + span.units;
  bytes_ = bytes_ - n.text_len + span.len;
  n.text_off = span.off;
  n.text_len = span.len;
  n.text_units = span.units;
  ContentChanged(n, had, HasContent(n));
}

// Sizes and the parent's two child links are enough for a snapshot, because additions go only to
// the ends of the arrays.
XmlDocument::Mark XmlDocument::MarkAt(XmlElement parent) const {
  if (parent.index >= nodes_.size()) throw std::out_of_range("no such XML element");
  const Node& p = nodes_[parent.index];
  return Mark{parent, nodes_.size(), attrs_.size(), arena_.size(),
              units_, bytes_,        p.first_child, p.last_child};
}

// Truncates the arrays to the marked sizes. A value set on an older element after the mark could
// point into the cut part of the arena, hence the rule in the header. Part names made since the
// mark stay until the next reset.
void XmlDocument::RollBack(const Mark& mark) {
  Node& p = NodeAt(mark.parent);
  p.first_child = mark.first_child;
  p.last_child = mark.last_child;
  // The first child appended after the mark was linked from this older sibling; without the reset
  // the link would lead to a removed element.
  if (mark.last_child != kNone) nodes_[mark.last_child].next_sibling = kNone;
  nodes_.resize(mark.nodes);
  attrs_.resize(mark.attrs);
  arena_.resize(mark.arena);
  units_ = mark.units;
  bytes_ = mark.bytes;
}

std::optional<XmlElement> XmlDocument::FindChild(XmlElement parent, std::string_view name) const {
  if (parent.index >= nodes_.size()) throw std::out_of_range("no such XML element");
  uint32_t id;
  if (auto it = name_ids_.find(name); it != name_ids_.end()) {
    id = it->second;
  } else if (auto pit = part_name_ids_.find(name); pit != part_name_ids_.end()) {
    id = pit->second;
  } else {
    // A name in neither table cannot belong to an element of this document, so no search is
    // needed, and the lookup adds no name.
    return std::nullopt;
  }
  for (uint32_t c = nodes_[parent.index].first_child; c != kNone; c = nodes_[c].next_sibling) {
    if (nodes_[c].name == id) return XmlElement{c};
  }
  return std::nullopt;
}

namespace {

// Turns converted bytes back into the UTF-8 text that they stand for: windows-1251 bytes become
// characters and the decimal references that stand for characters outside the code page become
// those characters again. Everything else (XML escapes included) stays as it is.
void AppendAsUtf8(std::string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // An "&" from the input is stored as "&amp;", so "&#" with a digit comes only from
    // AppendReference, which also guarantees the ";" that ends the loop. The escapes "&#x9;",
    // "&#xA;" and "&#xD;" have an "x" in that place and are copied unchanged.
    if (c == '&' && i + 2 < bytes.size() && bytes[i + 1] == '#' && bytes[i + 2] >= '0' &&
        bytes[i + 2] <= '9') {
      char32_t cp = 0;
      size_t j = i + 2;
      while (bytes[j] != ';') cp = cp * 10 + static_cast<char32_t>(bytes[j++] - '0');
      AppendUtf8(out, cp);
      i = j + 1;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      AppendUtf8(out, Table().high_half[c - 0x80]);
      ++i;
    }
  }
}

class Utf8Sink {
 public:
  explicit Utf8Sink(std::string& out) : out_(out) {}
  void Put(std::string_view s) { AppendAsUtf8(out_, s); }
  void Put(char c) { out_ += c; }

 private:
  std::string& out_;
};

// Writes without a bounds check; the caller provides a buffer for the exact length.
class BytesSink {
 public:
  explicit BytesSink(char* out) : out_(out) {}
  // Most pieces are a few bytes long (names, numbers): copy them inline with two overlapping
  // moves instead of a call to memcpy.
  void Put(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    char* o = out_;
    out_ += n;
    // For 11 bytes the two moves cover bytes 0 to 7 and 3 to 10; the overlap is written twice with
    // the same content.
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(o, &a, 8);
      std::memcpy(o + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(o, &a, 4);
      std::memcpy(o + n - 4, &b, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) o[i] = p[i];
    } else {
      std::memcpy(o, p, n);
    }
  }
  void Put(char c) { *out_++ = c; }
  char* end() const { return out_; }

 private:
  char* out_;
};

}  // namespace

template <class Sink>
void XmlDocument::Walk(Sink& sink) const {
  const std::string_view arena(arena_);
  std::vector<uint32_t> open;  // elements whose end tag is still to come
  uint32_t n = 0;
  for (;;) {
    const Node& node = nodes_[n];
    sink.Put(Forms(node.name).open);
    for (uint32_t a = node.first_attr; a != kNone; a = attrs_[a].next) {
      const Attr& attr = attrs_[a];
      sink.Put(Forms(attr.name).attribute);
      sink.Put(arena.substr(attr.off, attr.len));
      sink.Put('"');
    }
    // The same test that the counters use; a different one here would make the written length
    // differ from bytes_.
    if (!HasContent(node)) {
      sink.Put(std::string_view("/>"));
    } else {
      sink.Put('>');
      sink.Put(arena.substr(node.text_off, node.text_len));
      if (node.first_child != kNone) {
        open.push_back(n);
        n = node.first_child;
        continue;
      }
      sink.Put(Forms(node.name).close);
    }
    // Move on to the next sibling, closing the parents that have no more children.
    for (;;) {
      // An empty stack means that the root is finished, since it has no siblings. For
      // "<a><b/><c/></a>", b leads to c, c has no sibling, so a is popped and closed, and the next
      // round returns.
      if (open.empty()) return;
      if (nodes_[n].next_sibling != kNone) {
        n = nodes_[n].next_sibling;
        break;
      }
      n = open.back();
      open.pop_back();
      sink.Put(Forms(nodes_[n].name).close);
    }
  }
}

std::string XmlDocument::Xml() const {
  std::string out;
  // Only an estimate: a Cyrillic letter grows from one byte to two, while a decimal reference
  // shrinks. The string grows by itself if this is too little.
  out.reserve(bytes_ + bytes_ / 2);
  Utf8Sink sink(out);
  Walk(sink);
  return out;
}

// Keeps what `out` already holds and fills the added space directly. The exact size comes from
// bytes_, so any change to the markup in Walk needs the same change wherever bytes_ is updated.
void XmlDocument::AppendSaved(std::string& out) const {
  const size_t start = out.size();
  const size_t total = kDeclaration.size() + bytes_ + kLineEnd.size();
  out.resize(start + total);
  BytesSink sink(out.data() + start);
  sink.Put(kDeclaration);
  Walk(sink);
  sink.Put(kLineEnd);
  if (sink.end() != out.data() + start + total) {
    throw std::logic_error("XML document: the kept length differs from the written text");
  }
}

std::string XmlDocument::SavedBytes() const {
  std::string out;
  AppendSaved(out);
  return out;
}

std::unique_ptr<const XmlDocument> XmlDocument::Copy() const {
  // The nodes hold indices and offsets, not pointers, so the member-wise copy stands on its own.
  // The copy constructor is private, which rules out make_unique.
  return std::unique_ptr<const XmlDocument>(new XmlDocument(*this));
}

uint32_t XmlDocument::SaveToFile(const std::string& path) const {
  // Built before the file is opened, because opening empties an existing file; an exception here
  // leaves that file as it was.
  std::string bytes = SavedBytes();
  // A saved document holds exported data: only its owner reads it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(error));
  }
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Kept at once, since fclose may change errno.
  const int write_errno = errno;
  // Buffered bytes may reach the system only now, so a full disk can first show up as a failed
  // close.
  const bool closed = std::fclose(f) == 0;
  if (written != bytes.size() || !closed) {
    throw std::runtime_error("cannot write " + path + ": " +
                             std::strerror(written != bytes.size() ? write_errno : errno));
  }
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Compares names as UTF-8 text, not by id as FindChild does. A control character that was replaced
// on setting comes back as U+FFFD.
std::optional<std::string> XmlDocument::Attribute(XmlElement element, std::string_view name) const {
  if (element.index >= nodes_.size()) throw std::out_of_range("no such XML element");
  for (uint32_t a = nodes_[element.index].first_attr; a != kNone; a = attrs_[a].next) {
    std::string text;
    AppendAsUtf8(text, NameText(attrs_[a].name));
    if (text != name) continue;
    // The value with its XML escapes undone.
    std::string escaped;
    AppendAsUtf8(escaped, std::string_view(arena_).substr(attrs_[a].off, attrs_[a].len));
    std::string value;
    // One pass from left to right, so nothing is unescaped twice: "&amp;lt;" gives "&lt;", not
    // "<". Decimal references were already resolved above, and none of them stands for "&", so
    // each "&" here starts one of the seven escapes below.
    for (size_t i = 0; i < escaped.size();) {
      if (escaped[i] != '&') {
        value += escaped[i++];
        continue;
      }
      size_t semi = escaped.find(';', i);
      std::string_view ref = std::string_view(escaped).substr(i, semi - i + 1);
      if (ref == "&amp;")
        value += '&';
      else if (ref == "&lt;")
        value += '<';
      else if (ref == "&gt;")
        value += '>';
      else if (ref == "&quot;")
        value += '"';
      else if (ref == "&#x9;")
        value += '\t';
      else if (ref == "&#xA;")
        value += '\n';
      else if (ref == "&#xD;")
        value += '\r';
      i = semi + 1;
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace halvex
