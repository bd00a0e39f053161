/*
 * Each byte is XORed with c_, and v_ is then stirred with the plain byte and the next key byte to
 * give a new c_. Encrypt and Decrypt both feed the plain byte to Advance, so two ends with the
 * same key and mode stay in step only if they process the same bytes in the same order.
 */
#include "platform/remote_call/stream_cipher.h"

namespace halvex::platform::remote_call {

StreamCipher::StreamCipher(std::string_view key, CipherMode mode) : key_(key) {
  for (char k : key_) v_ += static_cast<uint8_t>(k);
  // Folds the carry back into the low 16 bits: 0x12345 becomes 0x2345 + 1 = 0x2346.
  if (v_ > 0xFFFF) v_ = (v_ & 0xFFFF) + (v_ >> 16);
  err_ = v_ + key_.size();
  SetByte();
  if (mode == CipherMode::kIsaac && !key_.empty()) {
    uint32_t seed = 0;
    for (size_t i = 0; i < key_.size(); ++i) {
      seed ^= static_cast<uint32_t>(static_cast<uint8_t>(key_[i])) << (8 * (i % 4));
    }
    isaac_.emplace(seed);
  }
}

void StreamCipher::SetByte() {
  c_ = static_cast<uint8_t>(((v_ >> 8) & 0xFF) ^ (v_ & 0xFF));
  if (c_ == 0) {
    // No fold after adding err: the peer does exactly this, and the streams must agree.
    v_ += err_;
    c_ = static_cast<uint8_t>(((v_ >> 8) & 0xFF) ^ (v_ & 0xFF));
  }
}

void StreamCipher::Advance(uint8_t p) {
  v_ = v_ * (1 + (p & 0x0F)) + (p & 0xF0);
  // pos_ is one-based: the first call uses key_[0], and after the last byte it wraps to 1.
  pos_ = pos_ >= key_.size() ? 1 : pos_ + 1;
  v_ += static_cast<uint8_t>(key_[pos_ - 1]);
  if (v_ > 0xFFFF) v_ = (v_ & 0xFFFF) + (v_ >> 16);
  SetByte();
}

void StreamCipher::Encrypt(char* data, size_t n) {
  if (key_.empty()) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t p = static_cast<uint8_t>(data[i]);
    uint8_t out = p ^ c_;
    if (isaac_) out ^= static_cast<uint8_t>(isaac_->Next() & 0xFF);
    data[i] = static_cast<char>(out);
    Advance(p);
  }
}

void StreamCipher::Decrypt(char* data, size_t n) {
  if (key_.empty()) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t in = static_cast<uint8_t>(data[i]);
    if (isaac_) in ^= static_cast<uint8_t>(isaac_->Next() & 0xFF);
    uint8_t p = in ^ c_;
    data[i] = static_cast<char>(p);
    Advance(p);
  }
}

}  // namespace halvex::platform::remote_call
