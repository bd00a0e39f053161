// The stream cipher in both modes, control keys and the compression framing.
#include <gtest/gtest.h>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"
#include "platform/remote_call/stream_cipher.h"
#include "tests/fixtures/remote_call_peer.h"

namespace halvex::testing {
namespace {

// Checks the layers a message passes through with fixed inputs and exact expected results, mostly
// without a server or connection. MaybeCompress shrinks a payload and ends it with a NUL;
// SplitControlKey later finds that same NUL, or a CR, between the payload and the digits of the
// control key. StreamCipher covers the joined bytes, so splitting works on text already decrypted.
// The ciphers keep their position between calls, which is why a round trip here takes a new object
// for each direction.
TEST(StreamCipherTest, KnownOutputOfBothModes) {
  struct Case {
    rc::CipherMode mode;
    std::string plain;
    std::string cipher_hex;
  } cases[] = {
      {rc::CipherMode::kBasic, "FC=", "0ee057"},
      {rc::CipherMode::kBasic, "FC=ReceiveLostCardRequest;",
       "0ee057954e58a90fc58647 3a086638c661630f37cf3efcf86ee3"},
      {rc::CipherMode::kIsaac, "FC=", "1f4512"},
  };
  for (const auto& c : cases) {
    std::string expected = c.cipher_hex;
    // The spaces only make the long hex strings readable; Hex is compared without them.
    std::erase(expected, ' ');
    std::string data = c.plain;
    rc::StreamCipher("key", c.mode).Encrypt(data);
    EXPECT_EQ(Hex(data), expected);
    rc::StreamCipher("key", c.mode).Decrypt(data);
    EXPECT_EQ(data, c.plain);
  }
}

TEST(StreamCipherTest, PiecesContinueTheStream) {
  std::string whole = "FC=ReceiveLostCardRequest;RE=0;\r860396927";
  for (auto mode : {rc::CipherMode::kBasic, rc::CipherMode::kIsaac}) {
    std::string at_once = whole;
    rc::StreamCipher("ServerKey+ClientHello", mode).Encrypt(at_once);
    rc::StreamCipher pieces("ServerKey+ClientHello", mode);
    // The cut falls after "FC=Receive", so the second call starts at byte 10 of the key stream. A
    // cipher that restarted on each call would still get the first piece right and fail on the
    // second.
    std::string a = whole.substr(0, 10), b = whole.substr(10);
    pieces.Encrypt(a);
    pieces.Encrypt(b);
    EXPECT_EQ(Hex(a + b), Hex(at_once));
  }
  // ISAAC needs a new block after 256 bytes; a long message must still round-trip.
  std::string long_text(5000, 'x');
  std::string data = long_text;
  rc::StreamCipher("k\0y", rc::CipherMode::kIsaac).Encrypt(data);
  rc::StreamCipher("k\0y", rc::CipherMode::kIsaac).Decrypt(data);
  EXPECT_EQ(data, long_text);
}

TEST(StreamCipherTest, EmptyKeyLeavesBytesAlone) {
  std::string data = "FC=x;RE=0;";
  rc::StreamCipher("", rc::CipherMode::kBasic).Encrypt(data);
  EXPECT_EQ(data, "FC=x;RE=0;");
}

TEST(ControlKeyTest, ChecksumAndCounter) {
  struct Case {
    const char* key;
    int counter;
    bool valid;
  } cases[] = {
      {"720136569782", 1, true}, {"630213420", 2, true},  {"860396927", 3, true},
      {"860396928", 3, false},   {"860496927", 3, false}, {"5105501534637", 5, true},
      {"6106024164", 6, true},   {"000331415", 3, false}, {"86039692", 3, false},
      {"86039a927", 3, false},   {"", 1, false},
  };
  // The refused keys for counter 3 are mostly small changes to the valid 860396927: another last
  // digit, another middle digit, one digit short, a letter inside.
  for (const auto& c : cases) {
    EXPECT_EQ(rc::CheckControlKey(c.key, c.counter), c.valid) << c.key;
  }
  EXPECT_EQ(rc::NextCounter(3), 4);
  // Counters run from 1 to 99 and wrap to 1, so 0 is never the successor of 99.
  EXPECT_EQ(rc::NextCounter(99), 1);
}

TEST(ControlKeyTest, SplittingADecryptedMessage) {
  // The split parts are views into the message, which must outlive them.
  const std::string message("AR=0;\r860396927");
  // The flag permits NUL as separator besides CR; 3 is the counter the key must match.
  auto plain = rc::SplitControlKey(message, true, 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->payload, "AR=0;");
  EXPECT_EQ(plain->separator, '\r');
  EXPECT_EQ(plain->control_key, "860396927");
  // The length is given because a plain literal would end at the NUL: 3 payload bytes, 1 separator
  // and 9 digits make 13.
  const std::string zipped_message(
      "xyz\0"
      "860396927",
      13);
  auto zipped = rc::SplitControlKey(zipped_message, true, 3);
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->separator, '\0');
  // HELLO and START take no zlib marker; a payload may itself end in CR or digits.
  EXPECT_FALSE(rc::SplitControlKey(std::string("xyz\0"
                                               "860396927",
                                               13),
                                   false, 3));
  // Only the CR next to the digits separates; the one before it stays in the payload.
  EXPECT_TRUE(rc::SplitControlKey("12\r\r720136569782", false, 1));
  EXPECT_FALSE(rc::SplitControlKey("AR=0;860396927", true, 3));     // no separator
  EXPECT_FALSE(rc::SplitControlKey("\r123456789012345", true, 3));  // too long
  EXPECT_FALSE(rc::SplitControlKey("860396927", true, 3));          // nothing before
  // The fixed seed makes a failing key come up again on the next run.
  std::mt19937 rng(1);
  for (int counter = 1; counter <= 99; ++counter) {
    std::string key = rc::MakeControlKey(counter, rng);
    EXPECT_TRUE(rc::CheckControlKey(key, counter)) << key;
  }
}

TEST(CompressionTest, LargePayloadsAreCompressedWithAMarker) {
  std::string result = "AR=40;";
  for (int i = 100001; i <= 100040; ++i) result += "I=" + std::to_string(i) + ";";
  // Six-digit numbers keep every item at 9 bytes: 6 + 40 * 9 = 366.
  ASSERT_EQ(result.size(), 366u);
  std::string framed = rc::MaybeCompress(result);
  ASSERT_EQ(framed.back(), '\0');
  EXPECT_EQ(framed.size(), 97u);
  EXPECT_EQ(Hex(framed.substr(0, 2)), "78da");
  // The marker is not part of the zlib stream and has to come off before inflating.
  EXPECT_EQ(rc::ZlibInflate(framed.substr(0, framed.size() - 1), 1000), result);
  EXPECT_EQ(rc::MaybeCompress("AR=2;I=101;I=102;"), "AR=2;I=101;I=102;");
  // Random bytes do not shrink: sent as they are.
  std::string noise = rc::SystemRandom::Bytes(400);
  // At 400 bytes this is longer than the 366 compressed above, so its size alone cannot be why it
  // stays unchanged.
  EXPECT_EQ(rc::MaybeCompress(noise), noise);
}

TEST(CompressionTest, BrokenOrOversizedDataIsRefused) {
  std::string bomb = rc::ZlibCompress(std::string(10u << 20, '\0'));
  EXPECT_LT(bomb.size(), 20000u);
  std::string good = rc::ZlibCompress("FC=x;RE=0;");
  struct Case {
    std::string data;
    size_t limit;
  } cases[] = {
      {"x\xda\x01\x02\x03garbage", 1000},
      {good.substr(0, good.size() - 3), 1000},  // truncated
      {"", 1000},
      {bomb, 1u << 20},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(rc::ZlibInflate(c.data, c.limit), rc::InflateError) << Hex(c.data);
  }
  // The limit is inclusive: output of exactly 10 MiB passes, while the same data was refused above
  // at 1 MiB.
  EXPECT_EQ(rc::ZlibInflate(bomb, 10u << 20).size(), 10u << 20);
}

}  // namespace
}  // namespace halvex::testing
