#include "mail_intake_service/mime_reader.h"

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool AllBlank(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// Whether `line` (without its LF) is a boundary line of `boundary`: "--", the boundary, "--"
// for the last one, blanks. `closing` tells the last one.
bool IsBoundaryLine(std::string_view line, const std::string& boundary, bool& closing) {
  if (line.size() < 2 + boundary.size() || line.substr(0, 2) != "--" ||
      line.substr(2, boundary.size()) != boundary) {
    return false;
  }
  std::string_view rest = line.substr(2 + boundary.size());
  closing = rest.substr(0, 2) == "--";
  if (closing) rest.remove_prefix(2);
  return AllBlank(rest);
}

}  // namespace

MimeReader::MimeReader(std::function<std::string(std::string_view, bool)> header,
                       std::function<void(uint64_t, uint64_t)> leaf_content)
    : header_(std::move(header)), leaf_content_(std::move(leaf_content)) {}

void MimeReader::Take(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_header_) {
      TakeHeader(bytes);
    } else {
      TakeContent(bytes);
    }
  }
}

void MimeReader::Finish() {
  // The last line may be a boundary line without its line end.
  if (!in_header_ && !boundaries_.empty() && offset_ > line_begin_) EndLine(false);
  if (in_header_) EndHeader();
  if (in_leaf_) leaf_content_(leaf_begin_, offset_);
  in_leaf_ = false;
}

void MimeReader::CountPart() {
  if (++parts_ > kMaxParts) {
    throw LetterFormError("The letter has more than " + std::to_string(kMaxParts) + " parts");
  }
}

void MimeReader::TakeHeader(std::string_view& bytes) {
  // Line by line: the block ends with its first empty line.
  const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
  const size_t take =
      lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
  if (header_block_.size() + take > kMaxHeaderBytes) {
    throw LetterFormError((top_ ? std::string("The letter's header") : "A header of a part") +
                          " is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
  }
  const size_t line_begin = header_block_.rfind('\n') + 1;  // npos + 1 == 0
  header_block_.append(bytes.data(), take);
  offset_ += take;
  bytes.remove_prefix(take);
  if (lf == nullptr) return;
  const std::string_view line = std::string_view(header_block_).substr(line_begin);
  if (line == "\n" || line == "\r\n") EndHeader();
}

void MimeReader::EndHeader() {
  const std::string boundary = header_(header_block_, top_);
  top_ = false;
  header_block_.clear();
  in_header_ = false;
  last_byte_ = '\n';
  if (boundary.empty()) {
    in_leaf_ = true;
    leaf_begin_ = offset_;
  } else {
    if (boundaries_.size() >= kMaxDepth) {
      throw LetterFormError("The letter's parts are nested more than " + std::to_string(kMaxDepth) +
                            " deep");
    }
    boundaries_.push_back(boundary);
  }
  size_t longest = 0;
  for (const std::string& b : boundaries_) longest = std::max(longest, b.size());
  line_cap_ = 2 + longest + 2;
  line_begin_ = offset_;
  line_.clear();
  tail_blank_ = true;
  previous_line_end_ = 0;
}

void MimeReader::TakeContent(std::string_view& bytes) {
  if (boundaries_.empty()) {  // nothing can end this content but the letter's end
    offset_ += bytes.size();
    last_byte_ = bytes.back();
    bytes = {};
    return;
  }
  const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
  const size_t take =
      lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
  const std::string_view piece = bytes.substr(0, lf == nullptr ? take : take - 1);
  const size_t kept = std::min(piece.size(), line_cap_ - std::min(line_cap_, line_.size()));
  line_.append(piece.data(), kept);
  // Only a line that may still be a boundary line needs its tail looked at.
  if (tail_blank_ && kept < piece.size() && line_.rfind("--", 0) == 0) {
    tail_blank_ = AllBlank(piece.substr(kept));
  } else if (kept < piece.size()) {
    tail_blank_ = false;
  }
  if (!piece.empty()) last_byte_ = piece.back();
  offset_ += take;
  bytes.remove_prefix(take);
  if (lf != nullptr) EndLine(true);
}

void MimeReader::EndLine(bool ended) {
  const size_t line_end = !ended ? 0 : last_byte_ == '\r' ? 2 : 1;
  const uint64_t line_begin = line_begin_;
  // The level of the multipart whose boundary the line is (1 the outermost), 0 for none; the
  // innermost first: an outer boundary also ends the inner multiparts.
  size_t level = tail_blank_ ? boundaries_.size() : 0;
  bool closing = false;
  while (level > 0 && !IsBoundaryLine(line_, boundaries_[level - 1], closing)) --level;
  const size_t before = previous_line_end_;
  line_begin_ = offset_;
  line_.clear();
  tail_blank_ = true;
  previous_line_end_ = line_end;
  last_byte_ = '\n';
  if (level == 0) return;

  if (in_leaf_) {
    leaf_content_(leaf_begin_, std::max(leaf_begin_, line_begin - before));
    in_leaf_ = false;
  }
  boundaries_.resize(closing ? level - 1 : level);
  if (!closing) {
    CountPart();
    in_header_ = true;
  }
}

}  // namespace halvex
