#include "common/content_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace halvex {

ContentDigester::ContentDigester() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

ContentDigester::~ContentDigester() { EVP_MD_CTX_free(context_); }

void ContentDigester::Add(std::string_view piece) {
  EVP_DigestUpdate(context_, piece.data(), piece.size());
}

std::string ContentDigester::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_, digest, &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string ContentDigest(std::string_view bytes) {
  ContentDigester digester;
  digester.Add(bytes);
  return digester.Hex();
}

}  // namespace halvex
