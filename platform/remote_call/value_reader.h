// Reads values from a decrypted, decompressed message body, one after another.
//
// The reader never trusts the body: declared counts are checked against the bytes left, the
// nesting depth and the number of values are bounded, so a hostile body costs at most a
// bounded multiple of its own size. Failures throw ParseError with the 1-based position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/remote_call/value.h"

namespace halvex::platform::remote_call {

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReaderLimits {
  size_t max_depth = 64;          // records, arrays, calls and data sets inside each other
  size_t max_values = 2'000'000;  // values of all kinds in one body
};

class ValueReader {
 public:
  // REQUIRES: `body` outlives the reader.
  explicit ValueReader(std::string_view body, ReaderLimits limits = {});
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  bool AtEnd() const { return pos_ >= body_.size(); }
  // Reads the next value. THROWS ParseError; the reader is unusable afterwards.
  Value Read();

 private:
  // `depth` is the nesting depth of the value read; the readers of records, arrays, calls and
  // data sets read their members one deeper.
  Value ReadAt(size_t depth);
  // The values that hold no others; nullopt when `code` is no such type.
  std::optional<Value> ReadScalar(std::string_view code);
  int64_t ReadInteger(int64_t min, int64_t max);
  // A short text read by `parse`; `what` names the type in the error.
  template <typename T>
  T ReadParsed(std::optional<T> (*parse)(std::string_view), const char* what);
  Value ReadRecord(size_t depth);
  Value ReadArray(size_t depth);
  Value ReadFunctionCall(size_t depth);
  Value ReadDataSet(size_t depth);
  FieldDef ReadFieldDef();
  std::vector<Value> ReadRow(size_t depth);
  std::string_view ReadTypeCode();
  std::string_view ReadShortText();
  std::string_view ReadCountedText(const char* missing_length);
  std::string_view ReadLongText();
  std::string ReadName();
  size_t ReadCount(size_t min_bytes_each);
  void Expect(char c);
  [[noreturn]] void Fail(const std::string& message, size_t position) const;
  void CountValue();

  std::string_view body_;
  ReaderLimits limits_;
  size_t pos_ = 0;
  size_t values_ = 0;
};

}  // namespace halvex::platform::remote_call
