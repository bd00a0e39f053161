/*
 * Turns bytes into unbroken Base64 text with OpenSSL's block encoder.
 */
#include "platform/base/base64.h"

#include <openssl/evp.h>

namespace halvex {

std::string Base64Encode(std::string_view bytes) {
  // One input byte gives (1 + 2) / 3 * 4 + 1 = 5: four characters and a NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // and the terminator it writes
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  // Cuts off that NUL.
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace halvex
