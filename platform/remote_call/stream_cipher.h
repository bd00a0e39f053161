// The peer's own byte-wise autokey stream cipher, in its basic form and in its ISAAC form
// (each byte also XORed with the low byte of the next ISAAC result).
//
// A cipher object is a stream: consecutive calls continue where the last one stopped, so
// encrypting pieces one after another equals encrypting their concatenation. An empty key
// means no encryption. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/remote_call/isaac.h"

namespace halvex::platform::remote_call {

enum class CipherMode { kBasic, kIsaac };

class StreamCipher {
 public:
  StreamCipher(std::string_view key, CipherMode mode);

  void Encrypt(std::string& data) { Encrypt(data.data(), data.size()); }
  void Decrypt(std::string& data) { Decrypt(data.data(), data.size()); }
  void Encrypt(char* data, size_t n);
  void Decrypt(char* data, size_t n);

 private:
  void Advance(uint8_t plain);
  void SetByte();

  std::string key_;
  uint64_t v_ = 0;
  uint64_t err_ = 0;
  uint8_t c_ = 0;
  size_t pos_ = 0;
  std::optional<Isaac> isaac_;
};

}  // namespace halvex::platform::remote_call
