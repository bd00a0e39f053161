/*
 * Produces the ISAAC stream in blocks of 256 words. The constructor spreads the seed over mem_ and
 * makes the first block; Next hands out results_ and calls Generate when the block is used up. The
 * order of the operations is part of the algorithm: changing one changes the whole stream, and
 * both sides of a cipher must agree on it.
 */
#include "platform/remote_call/isaac.h"

namespace halvex::platform::remote_call {
namespace {

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f,
                uint32_t& g, uint32_t& h) {
  a ^= b << 11;
  d += a;
  b += c;
  b ^= c >> 2;
  e += b;
  c += d;
  c ^= d << 8;
  f += c;
  d += e;
  d ^= e >> 16;
  g += d;
  e += f;
  e ^= f << 10;
  h += e;
  f += g;
  f ^= g >> 4;
  a += f;
  g += h;
  g ^= h << 8;
  b += g;
  h += a;
  h ^= a >> 9;
  c += h;
  a += b;
}

}  // namespace

Isaac::Isaac(uint32_t seed) {
  results_.fill(0);
  results_[0] = seed;
  uint32_t a, b, c, d, e, f, g, h;
  a = b = c = d = e = f = g = h = 0x9e3779b9;  // the golden ratio
  for (int i = 0; i < 4; ++i) Mix(a, b, c, d, e, f, g, h);
  // The first pass mixes in the seed array, the second the mem_ of the first, so that late
  // elements also affect early ones.
  for (int pass = 0; pass < 2; ++pass) {
    const std::array<uint32_t, 256>& src = pass == 0 ? results_ : mem_;
    for (size_t i = 0; i < 256; i += 8) {
      a += src[i];
      b += src[i + 1];
      c += src[i + 2];
      d += src[i + 3];
      e += src[i + 4];
      f += src[i + 5];
      g += src[i + 6];
      h += src[i + 7];
      Mix(a, b, c, d, e, f, g, h);
      mem_[i] = a;
      mem_[i + 1] = b;
      mem_[i + 2] = c;
      mem_[i + 3] = d;
      mem_[i + 4] = e;
      mem_[i + 5] = f;
      mem_[i + 6] = g;
      mem_[i + 7] = h;
    }
  }
  Generate();
}

void Isaac::Generate() {
  // c_ counts the blocks, so each one starts from a different b_ adjustment.
  b_ += ++c_;
  for (size_t i = 0; i < 256; ++i) {
    // The old word is kept because mem_[i] is overwritten before x goes into b_.
    uint32_t x = mem_[i];
    switch (i & 3) {
      case 0:
        a_ ^= a_ << 13;
        break;
      case 1:
        a_ ^= a_ >> 6;
        break;
      case 2:
        a_ ^= a_ << 2;
        break;
      case 3:
        a_ ^= a_ >> 16;
        break;
    }
    a_ += mem_[(i + 128) & 255];
    // Bits 2 to 9 of x choose the word here; bits 10 to 17 of y choose the one below.
    uint32_t y = mem_[(x >> 2) & 255] + a_ + b_;
    mem_[i] = y;
    b_ = mem_[(y >> 10) & 255] + x;
    results_[i] = b_;
  }
  next_ = 0;
}

uint32_t Isaac::Next() {
  if (next_ >= 256) Generate();
  return results_[next_++];
}

}  // namespace halvex::platform::remote_call
