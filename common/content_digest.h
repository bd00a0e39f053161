// The SHA-256 digest of a content, as 64 lower-case hexadecimal digits: how the intake knows a
// document or an archive again whatever its way in (a letter, the folder, a second hand-over).
// Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace halvex {

// A digest taken piece by piece, for contents that are read in pieces.
class ContentDigester {
 public:
  ContentDigester();  // throws std::runtime_error when SHA-256 is not available
  ~ContentDigester();
  ContentDigester(const ContentDigester&) = delete;
  ContentDigester& operator=(const ContentDigester&) = delete;

  void Add(std::string_view piece);
  // The digest of everything added. REQUIRES: called once, as the last call.
  std::string Hex();

 private:
  evp_md_ctx_st* context_;
};

std::string ContentDigest(std::string_view bytes);

}  // namespace halvex
