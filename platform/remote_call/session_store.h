// The server's sessions: key set-up state and cipher streams per client, found by the session
// id of each request, bound to the address that opened them, used by one request at a time,
// and gone after a time without requests (60 s by default).
//
// Thread-safe. A session is reached only through a Lease, which holds the session's lock;
// while it lives no other request can use the session. Ending the lease restarts the
// session's idle time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/remote_call/clock.h"
#include "platform/remote_call/server_random.h"
#include "platform/remote_call/stream_cipher.h"

namespace halvex::platform::remote_call {

struct Session {
  std::string id;
  // The peer that opened the session; a request from anywhere else does not see it.
  std::string peer_address;
  std::optional<std::string> forwarded_for;

  CipherMode mode = CipherMode::kBasic;
  // The key set-up was one with an RSA key (HELOB, HELOI): client_hello is the client's public
  // key record, and the client-to-server stream is keyed with the ServerKey alone.
  bool rsa = false;
  std::string client_hello, server_hello, client_key, server_key;
  std::optional<StreamCipher> rx;  // client to server
  std::optional<StreamCipher> tx;  // server to client
  int counter = 0;                 // control counter of the last accepted message
  bool hello_done = false;
  bool start_done = false;

  // Forgets every key: the state of a session before its HELLO.
  void ResetKeys();
  // The key of the client-to-server stream, after START and after every RESET.
  std::string ClientToServerKey() const { return rsa ? server_key : server_key + client_hello; }
  // The key of the server-to-client stream.
  std::string ServerToClientKey() const { return client_key + server_hello; }
};

// Where a request comes from, as far as session binding cares.
struct PeerIdentity {
  std::string address;
  std::optional<std::string> forwarded_for;  // the X-Forwarded-For header, when present
};

class SessionStore {
 public:
  class Lease {
   public:
    Lease() = default;
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return session_ != nullptr; }
    Session* operator->() const { return session_.get(); }
    Session& operator*() const { return *session_; }
    void Release();

   private:
    friend class SessionStore;
    Lease(SessionStore* store, std::shared_ptr<Session> session)
        : store_(store), session_(std::move(session)) {}
    SessionStore* store_ = nullptr;
    std::shared_ptr<Session> session_;
  };

  enum class Lookup { kFound, kNotFound, kLocked };

  // How far a session's key set-up has come, as a request's head can be judged by it.
  struct Progress {
    bool hello_done = false;
    bool start_done = false;
  };

  // REQUIRES: clock and random outlive the store.
  SessionStore(Clock& clock, ServerRandom& random, std::chrono::milliseconds lifetime);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A new session bound to `peer`, already leased.
  Lease Open(const PeerIdentity& peer);
  // The live session `id` as seen from `peer`. kNotFound also for an expired session and for
  // one opened elsewhere; kLocked while another request holds it.
  Lookup Acquire(const std::string& id, const PeerIdentity& peer, Lease& lease);
  // Whether the session `id` lives as seen from `peer`, without taking it: nullopt when it
  // does not; its progress when it is free; both flags set when another request holds it (its
  // state is then that request's to change).
  std::optional<Progress> Peek(const std::string& id, const PeerIdentity& peer);
  // Removes the leased session: nobody will ever learn its id.
  void Discard(Lease& lease);

  size_t size();

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    bool locked = false;
    Clock::TimePoint expires;
  };
  void Release(const std::shared_ptr<Session>& session);
  void SweepLocked(Clock::TimePoint now);

  Clock& clock_;
  ServerRandom& random_;
  const std::chrono::milliseconds lifetime_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  Clock::TimePoint last_sweep_{};
};

}  // namespace halvex::platform::remote_call
