/*
 * Draws random bytes from the kernel and shapes them into keys, zero-free padding and hexadecimal
 * session ids.
 */
#include "platform/remote_call/server_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "platform/base/text.h"

namespace halvex::platform::remote_call {

std::string SystemRandom::Bytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // May deliver fewer bytes than asked for, so the loop continues behind those already there.
    ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<size_t>(got);
  }
  return out;
}

std::string SystemRandom::NonzeroBytes(size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    // Asks only for the shortfall, so the result cannot exceed n.
    for (char b : Bytes(n - out.size())) {
      if (b != '\0') out += b;
    }
  }
  return out;
}

std::string SystemRandom::NewSessionId() { return HexEncode(Bytes(16), HexCase::kUpper); }

}  // namespace halvex::platform::remote_call
