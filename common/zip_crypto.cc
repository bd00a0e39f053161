/*
 * Runs a byte-wise stream cipher over three chained keys. The password primes the keys, the
 * 12-byte header is then encrypted or decrypted, and the member's data follow on the same object,
 * since each byte depends on all the plain bytes before it. One object therefore serves one member
 * in one direction, from the header on.
 */
#include "common/zip_crypto.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <random>

namespace halvex {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // For n = 128 seven shifts bring c to 1 and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t CrcByte(uint32_t crc, uint8_t b) { return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

void RandomBytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may give fewer bytes than asked, so the loop goes on from `done`.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < size) {  // no kernel source of randomness: the header only needs to vary
    std::random_device device;
    for (; done < size; ++done) out[done] = static_cast<uint8_t>(device());
  }
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

uint8_t ZipCrypto::KeyByte() const {
  // Unsigned throughout: the product of two 16-bit values overflows an int.
  const uint32_t temp = (keys_[2] | 2) & 0xFFFFu;
  // With keys_[2] at its starting 0x34567890, temp is 0x7892 and the key byte is 0xAB.
  return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

void ZipCrypto::Update(uint8_t plain) {
  // The order matters: keys_[1] takes the new keys_[0], and keys_[2] the top byte of the new
  // keys_[1].
  keys_[0] = CrcByte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcByte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

void ZipCrypto::Encrypt(char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Kept because data[i] is overwritten and Update needs the plain byte, after KeyByte has used
    // the old keys.
    uint8_t plain = static_cast<uint8_t>(data[i]);
    data[i] = static_cast<char>(plain ^ KeyByte());
    Update(plain);
  }
}

void ZipCrypto::Decrypt(char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = static_cast<uint8_t>(static_cast<uint8_t>(data[i]) ^ KeyByte());
    data[i] = static_cast<char>(plain);
    Update(plain);
  }
}

std::string ZipCrypto::EncryptHeader(uint32_t crc) {
  uint8_t header[kHeaderSize];
  RandomBytes(header, kHeaderSize - 2);
  // For the CRC 0x11223344 the header ends in 0x22, 0x11.
  header[kHeaderSize - 2] = static_cast<uint8_t>(crc >> 16);
  header[kHeaderSize - 1] = static_cast<uint8_t>(crc >> 24);
  std::string out(reinterpret_cast<const char*>(header), kHeaderSize);
  Encrypt(out.data(), out.size());
  return out;
}

bool ZipCrypto::DecryptHeader(const char* header, uint8_t check_byte) {
  char plain[kHeaderSize];
  std::copy(header, header + kHeaderSize, plain);
  Decrypt(plain, kHeaderSize);
  return static_cast<uint8_t>(plain[kHeaderSize - 1]) == check_byte;
}

}  // namespace halvex
