// zlib framing of message payloads: one-shot zlib data (RFC 1950) at the highest level, and
// inflation bounded in its output so that a small hostile body cannot grow without limit.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex::platform::remote_call {

class InflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// zlib data of `data` at level 9 (identical to zlib's compress2 at that level).
std::string ZlibCompress(std::string_view data);

// The inflated form of one complete zlib stream. THROWS InflateError when the data is not a
// complete, valid stream or would inflate to more than `max_size` bytes.
std::string ZlibInflate(std::string_view data, size_t max_size);

// What a sender with compression on puts before the control key: `payload` itself when it is
// short or does not shrink, else its zlib data followed by one 0x00 byte.
std::string MaybeCompress(std::string payload);

}  // namespace halvex::platform::remote_call
