// The HTTP server of remote functions: Boost.Beast over Asio, one module path. Requests for
// that path go to the ServerModule; a request for any other path is not answered and its
// connection is closed. Keep-alive connections stay open between requests; an HTTP/1.0
// request (or "Connection: close") is answered as HTTP/1.0 and closed.
//
// A few threads do all the network work and never wait for a call; the calls run on a pool of
// their own, so a connection is accepted, timed out or answered "no" while every call waits for
// the database. One client cannot hold the server: a head must arrive in time and a connection
// may idle only so long between requests; past the cap on open connections the one that has
// waited longest for a request is closed; bodies are read only once their head is acceptable,
// and only within a limit per body and a total over all connections ("413" otherwise).
//
// Start/Pause/Continue/Stop are called from one controlling thread, never from a function
// or an event handler. Events are called on the server's threads; they must not block long.
#pragma once

#include <chrono>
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
  // A request that is not HTTP, not for the module path, with a body over the limits, or a
  // key set-up with an RSA key nobody could use (its connection is closed).
  std::function<void(const PeerInfo& peer)> invalid_request;
  // A failure of the server itself (an accept error, an exception while handling a request).
  std::function<void(const std::string& message)> error;
};

struct ServerOptions {
  // Empty: every local address, IPv6 and IPv4 on one socket (IPv4 alone on a system without
  // IPv6). Otherwise the one address given.
  std::string address;
  uint16_t port = 0;  // 0: any free port (see Server::port)
  int threads = 16;   // threads that run calls

  // Limits that keep clients from holding the server. No real call comes near them: the
  // largest calls of the web side (1,000 rows) have bodies of about 130 kB.
  size_t max_header = 16u << 10;  // a longer head closes its connection
  // A body longer than this is refused ("413", then the connection is closed) before it is
  // read; so is a body that would take the bodies held at once over max_bodies_in_flight.
  size_t max_body = 8u << 20;
  // Bodies of key set-ups (HELLO of any kind), which anybody may send: a ClientHello or an
  // RSA public key record of at most 2 kB.
  size_t max_key_set_up_body = 16u << 10;
  size_t max_bodies_in_flight = 64u << 20;
  // Open connections at most (lowered at start to stay clear of the process's descriptor
  // limit). A new connection past it closes the connection that has waited longest for a
  // request head (idle between requests, or sending its head); when none does, the new one.
  int max_connections = 512;
  // The head of a request must be complete this long after its first byte (on a new
  // connection: after the connection was accepted).
  std::chrono::milliseconds header_timeout{20000};
  // Between the answer to one request and the first byte of the next. The peer's client keeps
  // a connection through pauses longer than a session lives (60 s).
  std::chrono::milliseconds idle_timeout{120000};
  // The body must be complete this long after its head.
  std::chrono::milliseconds body_timeout{60000};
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
  // Connections open right now, and the most that may be open (after the descriptor limit).
  int open_connections() const;
  int connection_cap() const;
  ServerModule& module();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::platform::remote_call
