// Control keys: the short strings of digits that end every encrypted request and its answer.
// "d1 d2 d3 d4 r1..rk" (k = 5..10): d1d2 is a checksum of the r digits and the length, d3d4 a
// counter that both sides step per message (01 HELLO, 02 START, then 03, 04, ... 99, 01).
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace halvex::platform::remote_call {

// The counter after `counter`: counter + 1, or 1 after 99.
int NextCounter(int counter);

// True when `key` is a well-formed control key carrying `expected_counter`.
bool CheckControlKey(std::string_view key, int expected_counter);

// A decrypted message split at its control key.
struct SplitMessage {
  std::string_view payload;  // everything before the separator
  char separator = 0;        // 0x0D (plain payload) or 0x00 (zlib payload)
  std::string_view control_key;
};

// Finds the control key at the end of `plain` (at most 14 trailing digits, preceded by CR, or
// by NUL when `allow_zlib` is set) and checks it against `expected_counter`.
std::optional<SplitMessage> SplitControlKey(std::string_view plain, bool allow_zlib,
                                            int expected_counter);

// A new valid control key with the given counter (for our client). `rng` gives the digits.
std::string MakeControlKey(int counter, std::mt19937& rng);

}  // namespace halvex::platform::remote_call
