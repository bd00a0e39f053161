// The traditional PKWARE encryption of ZIP members (ZipCrypto, as the ZIP application note
// gives it): three 32-bit keys set from the password, one key stream byte per data byte, and a
// 12-byte header before the data whose last byte checks the password.
//
// Our own, because the minizip of the distribution passes zlib's CRC table to its cipher with
// the wrong element width on 64-bit systems, and so neither encrypts nor decrypts correctly.
// A value; not thread-safe (one member at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

class ZipCrypto {
 public:
  static constexpr size_t kHeaderSize = 12;

  // Keys set from the password's bytes.
  explicit ZipCrypto(std::string_view password);

  // The encrypted header of a member whose CRC-32 is `crc` (the keys move past it): ten random
  // bytes and the two high bytes of the CRC.
  std::string EncryptHeader(uint32_t crc);
  // Decrypts a member's header; true when its check byte fits `check_byte` (the CRC's high
  // byte, or the high byte of the time when the member has a data descriptor).
  bool DecryptHeader(const char* header, uint8_t check_byte);

  void Encrypt(char* data, size_t size);
  void Decrypt(char* data, size_t size);

 private:
  uint8_t KeyByte() const;
  void Update(uint8_t plain);

  uint32_t keys_[3];
};

}  // namespace halvex
