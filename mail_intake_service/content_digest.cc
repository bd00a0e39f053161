/*
 * Computes SHA-256 through OpenSSL and writes it as hexadecimal text. Both functions feed one
 * hasher and read its result at the end; a file goes through in pieces, so its size does not set
 * the memory used.
 */
#include "mail_intake_service/content_digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "mail_intake_service/import_files.h"

namespace halvex {

namespace {

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  void Add(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  // Ends the hash: call it once, with no Add afterwards.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      // High half first: byte 0x3f gives 3, then 15, so "3f".
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

}  // namespace

std::string ContentDigest(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Hex();
}

std::string FileContentDigest(const std::string& path) {
  Sha256 sha;
  ReadFileInPieces(path, [&](std::string_view piece) { sha.Add(piece.data(), piece.size()); });
  return sha.Hex();
}

}  // namespace halvex
