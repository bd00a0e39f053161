/*
 * Feeds bytes through one OpenSSL SHA-256 context and returns the result as hexadecimal text; the
 * one-call form does the same with a single Add.
 */
#include "common/content_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/base/text.h"

namespace halvex {

ContentDigester::ContentDigester() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is released here;
    // freeing a null one is allowed.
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
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string ContentDigest(std::string_view bytes) {
  ContentDigester digester;
  digester.Add(bytes);
  return digester.Hex();
}

}  // namespace halvex
