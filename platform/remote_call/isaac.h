// Bob Jenkins' ISAAC generator (32-bit), seeded and consumed the way the peer's ISAAC cipher
// mode does it: one 32-bit seed in element 0 of the seed array, results taken from index 0
// upwards, a new block after the last one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvex::platform::remote_call {

class Isaac {
 public:
  explicit Isaac(uint32_t seed);
  uint32_t Next();

 private:
  void Generate();

  std::array<uint32_t, 256> mem_{};
  std::array<uint32_t, 256> results_{};
  uint32_t a_ = 0, b_ = 0, c_ = 0;
  size_t next_ = 0;
};

}  // namespace halvex::platform::remote_call
