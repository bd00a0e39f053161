// A client of our own for the remote-call protocol: the key set-up with the secure key (and,
// with an RSA key setting, a new RSA key pair for every set-up, as the peer's client makes),
// encrypted (and optionally compressed) calls on one keep-alive connection, and the peer
// client's recoveries: a new key set-up after "410" (session gone), and a repost with RESET
// when the connection broke before the answer came.
//
// One call at a time per client (calls are serialised inside); use one client per thread for
// parallel calls.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/remote_call/function_registry.h"
#include "platform/remote_call/stream_cipher.h"
#include "platform/remote_call/value.h"

namespace halvex::platform::remote_call {

// The server refused the request (a status other than 200), or its answer was unusable.
class ClientError : public std::runtime_error {
 public:
  ClientError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }  // 0 when the answer was unusable

 private:
  int status_;
};

struct ClientOptions {
  std::string host = "127.0.0.1";  // a name or an IPv4 or IPv6 address
  uint16_t port = 0;
  std::string module_path = "/halvex_receiver";
  std::string secure_key;  // bytes, as the server has them
  CipherMode mode = CipherMode::kBasic;
  size_t key_length = 16;  // ClientHello and ClientKey
  // The peer client's RSA key setting: 0 for none, else the bytes of the modulus (raised to 16,
  // lowered to 2048), which asks for the key set-up HELOB (basic cipher) or HELOI (ISAAC).
  int rsa_key = 0;
  bool compress = false;  // compress requests of 256 bytes and more
  size_t max_response = 64u << 20;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls `function` with `params` and returns its result. THROWS RemoteError (with the
  // peer's code) when the result is an error value, ClientError when the server refused the
  // request or the connection broke again during the repost, boost::system::system_error
  // when the server cannot be reached.
  Value Call(const std::string& function, Record params);
  // Sends several values in one request and returns all results (error values included).
  std::vector<Value> CallAll(const std::vector<Value>& calls);

  // Closes the TCP connection; the session and its keys stay for the next call.
  void Disconnect();
  // The current session id (empty before the first call).
  std::string session_id() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::platform::remote_call
