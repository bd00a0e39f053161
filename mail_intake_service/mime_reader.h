// The structure of a letter (its header, then MIME parts, RFC 5322 and RFC 2045/2046) read from
// its bytes as they come, holding at most one header block and the start of one line: what a
// letter makes the intake hold grows neither with its size nor with its number of parts.
//
// Written by hand rather than left to GMime's parser, which builds a tree of every part of a
// letter in memory (about 2 KB a part) and holds each header whole before anything can look at
// them. Here each header block is handed on as soon as it ends, and the bounds are checked as
// the bytes come, before anything is built; GMime still reads each block (what the part is, its
// file name) and decodes the contents.
//
// Bounds, each past all need of a real mailer (RFC 5322 lines are at most 998 bytes, and the
// web side's letters have a handful of parts): a header block, the letter's own or a part's, of
// at most kMaxHeaderBytes; at most kMaxParts parts in all, the letter itself and multiparts
// counted; multiparts nested at most kMaxDepth deep. A letter past any of them is refused with
// LetterFormError as soon as the bound is passed, and no further byte of it is read.
//
// A part is found by its boundary line ("--" boundary, perhaps "--", blanks), which also ends
// the parts of inner multiparts still open; the line end before a boundary line belongs to the
// boundary (RFC 2046 section 5.1.1). A part that is no multipart (a leaf) has its content
// handed on as a range of the letter's bytes; the preamble and epilogue of a multipart are
// passed over. Not copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// The letter is past one of the bounds of its form; what() says which.
class LetterFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MimeReader {
 public:
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxParts = 1000;
  static constexpr size_t kMaxDepth = 16;

  // header: called with each header block as it ends, its blank line included (the letter's own
  // first, with top true); answers the part's boundary when the part is a multipart, else an
  // empty text. leaf_content: called with the range [begin, end) of the letter's bytes that is
  // a leaf's content, once it has ended, leaf by leaf in letter order.
  MimeReader(std::function<std::string(std::string_view header, bool top)> header,
             std::function<void(uint64_t begin, uint64_t end)> leaf_content);
  MimeReader(const MimeReader&) = delete;
  MimeReader& operator=(const MimeReader&) = delete;

  // The next bytes of the letter. Throws LetterFormError once the letter is past a bound;
  // nothing may be taken after that.
  void Take(std::string_view bytes);
  // The letter has ended: a header block not yet ended is handed on as it stands, and so is the
  // content of the last leaf. Throws LetterFormError as Take does.
  void Finish();

 private:
  void TakeHeader(std::string_view& bytes);
  void TakeContent(std::string_view& bytes);
  void EndHeader();
  // ended: the line has its line end (else it is the letter's last).
  void EndLine(bool ended);
  // Counts a part about to begin.
  void CountPart();

  const std::function<std::string(std::string_view, bool)> header_;
  const std::function<void(uint64_t, uint64_t)> leaf_content_;

  uint64_t offset_ = 0;  // bytes taken
  bool in_header_ = true;
  bool top_ = true;  // the header block under way is the letter's own
  std::string header_block_;
  size_t parts_ = 1;                     // the letter itself
  std::vector<std::string> boundaries_;  // of the multiparts open, outermost first
  bool in_leaf_ = false;
  uint64_t leaf_begin_ = 0;

  // The line under way in the content of a multipart: its start, and its first bytes (as many
  // as a boundary line can have before its blanks); the bytes after those are only looked at
  // for blanks.
  uint64_t line_begin_ = 0;
  std::string line_;
  size_t line_cap_ = 0;
  bool tail_blank_ = true;        // the bytes of the line after line_ are blanks
  size_t previous_line_end_ = 0;  // length of the line end before line_begin_ (0, 1 or 2)
  char last_byte_ = 0;
};

}  // namespace halvex
