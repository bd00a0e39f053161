// The HTTP server of remote functions: Boost.Beast over Asio, a pool of threads, one module
// path. Requests for that path go to the ServerModule; a request for any other path is not
// answered and its connection is closed. Keep-alive connections stay open between requests;
// an HTTP/1.0 request (or "Connection: close") is answered as HTTP/1.0 and closed.
//
// Start/Pause/Continue/Stop are called from one controlling thread, never from a function
// or an event handler. Events are called on the server's threads; they must not block long.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/remote_call/clock.h"
#include "platform/remote_call/function_registry.h"
#include "platform/remote_call/server_module.h"
#include "platform/remote_call/server_random.h"

namespace halvex::platform::remote_call {

struct PeerInfo {
  std::string address;
  uint16_t port = 0;
};

struct ServerEvents {
  std::function<void(uint16_t port)> listen_started;
  std::function<void(uint16_t port)> listen_stopped;
  std::function<void(const PeerInfo& peer)> client_connected;
  std::function<void(const PeerInfo& peer)> client_disconnected;
  // A request that is not HTTP, or not for the module path (its connection is closed).
  std::function<void(const PeerInfo& peer)> invalid_request;
  // A failure of the server itself (an accept error, an exception while handling a request).
  std::function<void(const std::string& message)> error;
};

struct ServerOptions {
  std::string address;  // empty: all local IPv4 addresses
  uint16_t port = 0;    // 0: any free port (see Server::port)
  int threads = 16;
  size_t max_body = 64u << 20;  // a larger request closes its connection
  size_t max_header = 16u << 10;
  ModuleOptions module;
  std::shared_ptr<Clock> clock;          // null: SteadyClock
  std::shared_ptr<ServerRandom> random;  // null: SystemRandom
  ServerEvents events;
};

class Server {
 public:
  // `functions` is copied; register everything before constructing the server.
  Server(ServerOptions options, FunctionRegistry functions);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the threads. THROWS boost::system::system_error when the
  // address cannot be listened on (port in use).
  void Start();
  // Stops listening; open connections and running calls go on.
  void Pause();
  // Listens again on the same port. THROWS like Start.
  void Continue();
  // Stops listening, waits until no call is running, closes every connection and joins the
  // threads. Idempotent.
  void Stop();

  // The port listened on (the actual one when options.port was 0). REQUIRES: started.
  uint16_t port() const;
  bool listening() const;
  // Requests being handled right now.
  int running_calls() const;
  ServerModule& module();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::platform::remote_call
