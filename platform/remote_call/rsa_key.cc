/*
 * Implements both sides of the RSA key set-up on OpenSSL big numbers. The client generates a pair
 * and sends PublicRecord; the server parses that with FromRecord and answers with Encrypt; the
 * client recovers the message with Decrypt. Keys are held as big-endian byte strings and turned
 * into big numbers for each operation. OpenSSL failures throw, while unusable records and answers
 * give nullopt.
 */
#include "platform/remote_call/rsa_key.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace halvex::platform::remote_call {
namespace {

// BN_clear_free wipes the number before releasing it, which matters for primes, private exponents
// and decrypted blocks.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("RSA: ") + what + " failed");
}

Bn NewBn() {
  Bn b(BN_new());
  if (!b) Fail("BN_new");
  return b;
}

Ctx NewCtx() {
  Ctx c(BN_CTX_new());
  if (!c) Fail("BN_CTX_new");
  return c;
}

Bn FromBytes(std::string_view bytes) {
  Bn b(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<int>(bytes.size()), nullptr));
  if (!b) Fail("BN_bin2bn");
  return b;
}

// `b` big-endian in exactly `k` bytes. REQUIRES: b < 256^k.
std::string ToBytes(const BIGNUM* b, size_t k) {
  std::string out(k, '\0');
  // BN_bn2binpad pads with zeros on the left and returns -1 when the number does not fit in k
  // bytes.
  if (BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(k)) < 0) {
    Fail("BN_bn2binpad");
  }
  return out;
}

// base^exponent mod modulus, in k bytes.
std::string ModExp(std::string_view base, const BIGNUM* exponent, const BIGNUM* modulus,
                   BN_CTX* ctx, size_t k) {
  Bn m = FromBytes(base);
  Bn r = NewBn();
  if (!BN_mod_exp(r.get(), m.get(), exponent, modulus, ctx)) Fail("BN_mod_exp");
  return ToBytes(r.get(), k);
}

size_t BigEndian16(std::string_view bytes, size_t at) {
  return (static_cast<size_t>(static_cast<uint8_t>(bytes[at])) << 8) |
         static_cast<uint8_t>(bytes[at + 1]);
}

}  // namespace

std::optional<RsaPublicKey> RsaPublicKey::FromRecord(std::string_view record) {
  if (record.size() < 6) return std::nullopt;
  const size_t nlen = BigEndian16(record, 0);
  // Besides the two bytes of elen, at least one more must follow: with nlen = 16 the record needs
  // 21 bytes. This check must come before elen is read.
  if (2 + nlen + 2 >= record.size()) return std::nullopt;
  const size_t elen = BigEndian16(record, 2 + nlen);
  if (4 + nlen + elen > record.size()) return std::nullopt;
  if (nlen > kMaxModulusBytes || elen > kMaxExponentBytes) return std::nullopt;
  std::string_view n = record.substr(2, nlen);
  // For a field of zeros only, find_first_not_of gives npos; min turns that into the whole length,
  // leaving n empty and rejected below.
  n.remove_prefix(std::min(n.size(), n.find_first_not_of('\0')));
  // At 11 bytes piece_bytes() would be 0 and the loop in Encrypt would not advance; below that it
  // would wrap around.
  if (n.size() <= 11) return std::nullopt;
  return RsaPublicKey(std::string(n), std::string(record.substr(4 + nlen, elen)));
}

std::string RsaPublicKey::Encrypt(std::string_view message,
                                  const std::function<std::string(size_t)>& padding) const {
  const size_t k = modulus_bytes();
  const size_t piece_size = piece_bytes();
  Ctx ctx = NewCtx();
  Bn n = FromBytes(n_);
  Bn e = FromBytes(e_);
  std::string out;
  // The number of pieces is rounded up: with k = 128 a piece is 117 bytes, so a 200-byte message
  // takes 2 blocks, 256 bytes. An empty message gives an empty result.
  out.reserve((message.size() + piece_size - 1) / piece_size * k);
  for (size_t at = 0; at < message.size(); at += piece_size) {
    std::string_view piece = message.substr(at, piece_size);
    // A full piece leaves exactly 8 bytes of padding, a shorter last piece more: with k = 16, a
    // piece of 5 bytes gets 8 and one of 2 gets 11.
    const size_t padding_size = k - 3 - piece.size();
    std::string ps = padding(padding_size);
    // A zero inside the padding would be taken by Decrypt for the end of the padding, and the rest
    // would leak into the message.
    if (ps.size() != padding_size || ps.find('\0') != std::string::npos) {
      throw std::logic_error("RSA padding must be " + std::to_string(padding_size) +
                             " nonzero bytes");
    }
    // 00 02 PS 00 piece: its first byte is 0 and n's is not, so the block is below n.
    std::string block;
    block.reserve(k);
    block += '\0';
    block += '\x02';
    block += ps;
    block += '\0';
    block += piece;
    out += ModExp(block, e.get(), n.get(), ctx.get(), k);
  }
  return out;
}

RsaKeyPair RsaKeyPair::Generate(int bytes) {
  bytes = std::clamp(bytes, kMinBytes, kMaxBytes);
  const int bits = 8 * bytes;
  Ctx ctx = NewCtx();
  Bn p = NewBn(), q = NewBn(), n = NewBn(), p1 = NewBn(), q1 = NewBn(), phi = NewBn();
  Bn e = NewBn(), d = NewBn(), gcd = NewBn();
  for (;;) {
    // OpenSSL's primes have their two top bits set, so the product has all `bits` bits.
    if (!BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr) ||
        !BN_generate_prime_ex(q.get(), bits / 2, 0, nullptr, nullptr, nullptr)) {
      Fail("BN_generate_prime_ex");
    }
    // phi = (p - 1)(q - 1) holds only for distinct primes.
    if (BN_cmp(p.get(), q.get()) == 0) continue;
    if (!BN_mul(n.get(), p.get(), q.get(), ctx.get())) Fail("BN_mul");
    if (BN_num_bits(n.get()) != bits) continue;
    if (!BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()) ||
        !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get())) {
      Fail("BN_sub");
    }
    // An exponent that shares a factor with phi has no inverse, so another is drawn; after 64
    // failures the outer loop starts again with new primes.
    for (int attempt = 0; attempt < 64; ++attempt) {
      unsigned char r[2];
      if (RAND_bytes(r, 2) != 1) Fail("RAND_bytes");
      // The remainder is 0 to 16383, so the exponent runs from 32767 to 32767 + 2 * 16383 = 65533
      // and always fits the two bytes stored below.
      const unsigned long value = 32767 + 2 * ((static_cast<unsigned>(r[0]) << 8 | r[1]) % 16384);
      if (!BN_set_word(e.get(), value) || !BN_gcd(gcd.get(), e.get(), phi.get(), ctx.get())) {
        Fail("BN_gcd");
      }
      if (!BN_is_one(gcd.get())) continue;
      if (!BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get())) Fail("BN_mod_inverse");
      return RsaKeyPair(ToBytes(n.get(), static_cast<size_t>(bytes)), ToBytes(e.get(), 2),
                        ToBytes(d.get(), static_cast<size_t>(BN_num_bytes(d.get()))));
    }
  }
}

std::string RsaKeyPair::PublicRecord() const {
  std::string record;
  record += static_cast<char>(n_.size() >> 8);
  record += static_cast<char>(n_.size() & 0xFF);
  record += n_;
  // The high byte of elen, which is 0 because Generate stores e in 2 bytes.
  record += '\0';
  record += static_cast<char>(e_.size());
  record += e_;
  return record;
}

std::optional<std::string> RsaKeyPair::Decrypt(std::string_view answer) const {
  const size_t k = n_.size();
  if (answer.empty() || answer.size() % k != 0) return std::nullopt;
  Ctx ctx = NewCtx();
  Bn n = FromBytes(n_);
  Bn d = FromBytes(d_);
  std::string message;
  for (size_t at = 0; at < answer.size(); at += k) {
    std::string_view block = answer.substr(at, k);
    // Both strings have k bytes, so comparing them byte by byte, as unsigned values, compares the
    // big-endian numbers.
    if (block.compare(n_) >= 0) return std::nullopt;  // not a value below n
    std::string em = ModExp(block, d.get(), n.get(), ctx.get(), k);
    // The search starts after 00 02. The padding begins at index 2, so a zero found before index
    // 10 means fewer than 8 padding bytes.
    size_t zero = em.find('\0', 2);
    if (em[0] != '\0' || em[1] != '\x02' || zero == std::string::npos || zero < 10) {
      return std::nullopt;
    }
    message.append(em, zero + 1);
  }
  return message;
}

}  // namespace halvex::platform::remote_call
