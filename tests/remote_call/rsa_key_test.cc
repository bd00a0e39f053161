// The RSA of key set-ups with the client's key: which public key records can be used, blocks
// that OpenSSL's own PKCS#1 v1.5 decryption reads, and our client's key pairs.
#include "platform/remote_call/rsa_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "tests/fixtures/remote_call_peer.h"

namespace halvex::testing {
namespace {

std::string Be16(size_t n) {
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
}

// A record with a modulus field of `n` and an exponent field of `e`.
std::string Record(const std::string& n, const std::string& e) {
  return Be16(n.size()) + n + Be16(e.size()) + e;
}

std::string Modulus(size_t bytes) {
  std::string n(bytes, '\xA7');
  n.back() = '\x01';
  return n;
}

TEST(RsaPublicKeyTest, WhichRecordsCanBeUsed) {
  const std::string e = "\xDF\x97";
  struct Case {
    const char* what;
    std::string record;
    size_t k;  // 0: refused
  } cases[] = {
      {"the peer client's form (64 bytes)", Record(Modulus(64), e), 64},
      {"shorter than 6 bytes", std::string("\x00\x01\x05\x00", 4) + "\x01", 0},
      {"modulus field longer than the record", Be16(40) + Modulus(20), 0},
      {"nothing after the modulus", Be16(16) + Modulus(16), 0},
      {"nothing after the exponent's length", Be16(16) + Modulus(16) + Be16(2), 0},
      {"exponent cut short", Be16(16) + Modulus(16) + Be16(3) + e, 0},
      {"modulus of 11 bytes: no room for a block", Record(Modulus(11), e), 0},
      {"modulus of 12 bytes: one byte per block", Record(Modulus(12), e), 12},
      {"leading zero bytes of the field do not count", Record('\0' + Modulus(64), e), 64},
      {"only zeros and 11 bytes of value", Record(std::string(30, '\0') + Modulus(11), e), 0},
      {"modulus field of 2048 bytes", Record(Modulus(2048), e), 2048},
      {"modulus field over 2048 bytes", Record('\0' + Modulus(2048), e), 0},
      {"exponent of 4 bytes", Record(Modulus(16), "\x01\x00\x00\x01"), 16},
      {"exponent over 4 bytes", Record(Modulus(16), std::string("\x00\x01\x00\x00\x01", 5)), 0},
      {"bytes after the exponent are ignored", Record(Modulus(16), e) + "tail", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = rc::RsaPublicKey::FromRecord(c.record);
    if (c.k == 0) {
      EXPECT_FALSE(key.has_value());
    } else {
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(key->modulus_bytes(), c.k);
      EXPECT_EQ(key->piece_bytes(), c.k - 11);
    }
  }
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

std::string BnBytes(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Our blocks are standard PKCS#1 v1.5: OpenSSL's decryption with its own padding check reads
// every piece back, the last one shorter, and the padding is exactly what the source gave.
TEST(RsaPublicKeyTest, BlocksAreReadByOpenSslsPkcs1Decryption) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_RSA_gen(512));
  ASSERT_TRUE(pkey);
  auto key = rc::RsaPublicKey::FromRecord(Record(BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_N),
                                                 BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_E)));
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->modulus_bytes(), 64u);
  std::string message;
  for (int i = 0; i < 100; ++i) message += static_cast<char>(i * 7);
  std::vector<size_t> asked;
  std::string blocks = key->Encrypt(message, [&](size_t n) {
    asked.push_back(n);
    return std::string(n, static_cast<char>(0x10 + asked.size()));
  });
  EXPECT_EQ(asked, (std::vector<size_t>{8, 14}));  // pieces of 53 and 47 bytes
  ASSERT_EQ(blocks.size(), 2u * 64);

  std::string joined;
  for (size_t at = 0; at < blocks.size(); at += 64) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    unsigned char out[64];
    size_t out_len = sizeof out;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), out, &out_len,
                               reinterpret_cast<const unsigned char*>(blocks.data() + at), 64),
              1);
    joined.append(reinterpret_cast<char*>(out), out_len);
  }
  EXPECT_EQ(Hex(joined), Hex(message));
}

TEST(RsaPublicKeyTest, PaddingThatBreaksTheRuleIsRefused) {
  rc::RsaKeyPair pair = rc::RsaKeyPair::Generate(16);
  auto key = rc::RsaPublicKey::FromRecord(pair.PublicRecord());
  ASSERT_TRUE(key.has_value());
  EXPECT_THROW(key->Encrypt("abc", [](size_t n) { return std::string(n - 1, 'x'); }),
               std::logic_error);
  EXPECT_THROW(key->Encrypt("abc", [](size_t n) { return std::string(n, '\0'); }),
               std::logic_error);
}

// Key pairs as the peer's client makes them, sizes raised and lowered as it does; each reads
// back what was encrypted for its public record, over as many blocks as the size needs.
TEST(RsaKeyPairTest, KeyPairsOfThePeersSizesReadTheirBlocks) {
  struct Case {
    int setting;
    size_t bytes;
  } cases[] = {{1, 16}, {-5, 16}, {16, 16}, {17, 17}, {64, 64}};
  const std::string message = rc::SystemRandom::Bytes(16) + "720136569782";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    rc::RsaKeyPair pair = rc::RsaKeyPair::Generate(c.setting);
    std::string record = pair.PublicRecord();
    ASSERT_EQ(record.size(), c.bytes + 6);
    EXPECT_EQ(record.substr(0, 2), Be16(c.bytes));
    EXPECT_GE(static_cast<uint8_t>(record[2]), 0x80);  // exactly 8 * bytes bits
    EXPECT_EQ(record.substr(2 + c.bytes, 2), Be16(2));
    const unsigned e =
        static_cast<uint8_t>(record[4 + c.bytes]) << 8 | static_cast<uint8_t>(record[5 + c.bytes]);
    EXPECT_TRUE(e % 2 == 1 && e >= 32767 && e <= 65533) << e;

    auto key = rc::RsaPublicKey::FromRecord(record);
    ASSERT_TRUE(key.has_value());
    std::string blocks =
        key->Encrypt(message, [](size_t n) { return rc::SystemRandom::NonzeroBytes(n); });
    EXPECT_EQ(blocks.size(), (message.size() + c.bytes - 12) / (c.bytes - 11) * c.bytes);
    EXPECT_EQ(pair.Decrypt(blocks), message);
    EXPECT_EQ(pair.Decrypt(blocks.substr(1)), std::nullopt);
    EXPECT_EQ(pair.Decrypt(""), std::nullopt);
  }
}

}  // namespace
}  // namespace halvex::testing
