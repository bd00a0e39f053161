// The server's random values: session ids, the ServerHello and ServerKey of each key set-up,
// and the padding of the RSA blocks that carry a ServerHello to a client with an RSA key.
// Tests substitute recorded values to replay captured exchanges byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace halvex::platform::remote_call {

class ServerRandom {
 public:
  virtual ~ServerRandom() = default;
  // All thread-safe. A new session id: 32 upper-case hexadecimal characters.
  virtual std::string NewSessionId() = 0;
  // `n` random bytes for the ServerHello of a HELLO, and for the ServerKey of a START.
  virtual std::string NewServerHello(size_t n) = 0;
  virtual std::string NewServerKey(size_t n) = 0;
  // `n` random bytes, none of them 0, to pad one RSA block.
  virtual std::string NewPadding(size_t n) = 0;
};

// The operating system's cryptographic random source (getrandom).
class SystemRandom : public ServerRandom {
 public:
  std::string NewSessionId() override;
  std::string NewServerHello(size_t n) override { return Bytes(n); }
  std::string NewServerKey(size_t n) override { return Bytes(n); }
  std::string NewPadding(size_t n) override { return NonzeroBytes(n); }
  // `n` bytes from the system source. THROWS std::system_error when it fails.
  static std::string Bytes(size_t n);
  // `n` bytes from the system source with the zero bytes left out.
  static std::string NonzeroBytes(size_t n);
};

}  // namespace halvex::platform::remote_call
