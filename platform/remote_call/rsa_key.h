// RSA in the key set-up of a client with an RSA key setting (ACTION=HELOB or HELOI): the
// client's public key record, the server's answer as PKCS#1 v1.5 blocks of type 2, and the
// client's half (a new key pair for every set-up, the answer's blocks decrypted).
//
// Written by hand over OpenSSL's big numbers instead of its RSA encryption: OpenSSL pads with
// random bytes of its own, while the server's answer must follow from the bytes of its random
// source (which tests replace to replay recorded answers); and the peer's client uses moduli
// down to 128 bits, which OpenSSL's key generator refuses. Values are exchanged here as
// big-endian byte strings; OpenSSL stays inside the .cc.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::platform::remote_call {

class RsaPublicKey {
 public:
  // The largest modulus field and exponent field a record may have. The peer's client makes
  // moduli of at most 2048 bytes with 2-byte exponents; a larger key would only make the server
  // work harder.
  static constexpr size_t kMaxModulusBytes = 2048;
  static constexpr size_t kMaxExponentBytes = 4;

  // Reads the record "nlen (2 bytes) n (nlen bytes) elen (2 bytes) e (elen bytes)", numbers
  // big-endian; bytes after e are ignored. nullopt when the record cannot be used: shorter than
  // 6 bytes, a length field that does not fit (each must be followed by at least one byte, and
  // e must be complete), a modulus whose value has 11 bytes or fewer (no room for a block), or
  // fields above the limits.
  static std::optional<RsaPublicKey> FromRecord(std::string_view record);

  // k: the bytes of the value of n (leading zero bytes of its field do not count).
  size_t modulus_bytes() const { return n_.size(); }
  // The message bytes one block carries: k - 11.
  size_t piece_bytes() const { return n_.size() - 11; }

  // RSAES-PKCS1-v1_5 of `message`: cut from the start into pieces of piece_bytes() (the last
  // holds the rest), each block 00 02 PS 00 piece raised to e modulo n and written big-endian
  // in exactly k bytes; the blocks one after another. `padding(n)` gives PS for each block in
  // order: n bytes, none of them 0. THROWS std::logic_error when a padding breaks that rule.
  std::string Encrypt(std::string_view message,
                      const std::function<std::string(size_t)>& padding) const;

 private:
  RsaPublicKey(std::string n, std::string e) : n_(std::move(n)), e_(std::move(e)) {}
  std::string n_;  // without leading zero bytes
  std::string e_;
};

class RsaKeyPair {
 public:
  // The sizes the peer's client makes: `bytes` below 16 is raised to 16, above 2048 lowered
  // to 2048.
  static constexpr int kMinBytes = 16;
  static constexpr int kMaxBytes = 2048;

  // A new key pair whose modulus has exactly 8 * bytes bits (so its first byte is 0x80 or
  // more), with a random odd public exponent between 32767 and 65533, as the peer's client
  // makes them. THROWS std::runtime_error when OpenSSL fails.
  static RsaKeyPair Generate(int bytes);

  // The public key record, sent in place of a ClientHello: nlen, n, 00 02, e.
  std::string PublicRecord() const;

  // Decrypts the answer's k-byte blocks and joins the pieces they carry. nullopt when the
  // answer is not a whole, non-zero number of blocks or a block is not a type-2 block (00 02,
  // at least 8 nonzero padding bytes, 00).
  std::optional<std::string> Decrypt(std::string_view answer) const;

 private:
  RsaKeyPair(std::string n, std::string e, std::string d)
      : n_(std::move(n)), e_(std::move(e)), d_(std::move(d)) {}
  std::string n_, e_, d_;
};

}  // namespace halvex::platform::remote_call
