// Helpers of the remote-call tests: a raw TCP connection, a peer that speaks the protocol
// message by message (so tests can send what a well-behaved client never would), a clock
// moved by hand, random values given by the test, and a relay that can lose a request.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/remote_call/clock.h"
#include "platform/remote_call/server_random.h"
#include "platform/remote_call/stream_cipher.h"

namespace halvex::testing {

namespace rc = halvex::platform::remote_call;

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// Whether this machine has the IPv6 loopback address ::1.
bool HasIpv6Loopback();

// A blocking TCP connection to 127.0.0.1 (or `host`, an IPv4 or IPv6 address) with a 10 s
// receive timeout.
class RawConnection {
 public:
  // `source` binds the local end to another loopback address (e.g. "127.0.0.2").
  explicit RawConnection(uint16_t port, const std::string& source = "",
                         const std::string& host = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(const std::string& bytes);
  // Up to n bytes; fewer only when the peer closed the connection (or on timeout).
  std::string Read(size_t n);
  // Everything until the peer closes; `closed` tells whether it did before the timeout.
  std::string ReadUntilClosed(bool* closed);

  struct Response {
    int status = 0;
    std::string reason;
    std::string head;  // the whole head, CR LF included
    std::string body;
    bool received = false;
  };
  // Reads one HTTP response (head and Content-Length body).
  Response ReadResponse();

 private:
  int fd_ = -1;
  std::string pending_;
};

// An HTTP request exactly as the peer's socket client writes it.
std::string PostRequest(const std::string& target, const std::string& body);

// A client built from the protocol pieces, one message at a time.
class TestPeer {
 public:
  TestPeer(uint16_t port, std::string secure_key, rc::CipherMode mode = rc::CipherMode::kBasic,
           const std::string& source = "");

  // HELLO and START; REQUIRES success (checked with gtest assertions by the caller).
  RawConnection::Response Hello();
  RawConnection::Response Start();
  void SetUp();  // both, asserting 200

  // Sends `payload` + separator + control key on the session and returns the answer with
  // its body decrypted (and the control key still on it). `key` empty: the next valid key.
  RawConnection::Response Send(const std::string& payload, char separator = '\r',
                               std::string key = "", const std::string& extra_query = "");
  // The request of an encrypted call of `payload`, head and body, ready to be sent in pieces;
  // the stream and the counter move as if it were sent. Receive reads its answer.
  std::string Prepare(const std::string& payload, char separator = '\r', std::string key = "",
                      const std::string& extra_query = "");
  RawConnection::Response Receive();
  // Sends an encrypted call of `payload` and returns the plain result (control key removed,
  // inflated). Fails the test when the answer is not a 200 carrying our key.
  std::string Call(const std::string& payload);
  // The next valid control key (moves the counter).
  std::string NextKey();

  RawConnection& connection() { return *connection_; }
  const std::string& session_id() const { return session_id_; }

 private:
  uint16_t port_;
  std::string secure_key_;
  rc::CipherMode mode_;
  std::string source_;
  std::optional<RawConnection> connection_;
  std::string session_id_;
  std::string client_hello_, server_hello_, client_key_, server_key_;
  std::optional<rc::StreamCipher> tx_, rx_;
  int counter_ = 0;
  std::mt19937 rng_{12345};
};

class ManualClock : public rc::Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

 private:
  std::mutex mutex_;
  TimePoint now_ = TimePoint() + std::chrono::hours(1);
};

// Random values given by the test, taken in order; SystemRandom's once a queue is empty.
class QueuedRandom : public rc::ServerRandom {
 public:
  void AddSessionId(std::string id);
  void AddServerHello(std::string bytes);
  void AddServerKey(std::string bytes);
  void AddPadding(std::string bytes);
  std::string NewSessionId() override;
  std::string NewServerHello(size_t n) override;
  std::string NewServerKey(size_t n) override;
  std::string NewPadding(size_t n) override;

 private:
  std::mutex mutex_;
  std::deque<std::string> ids_, hellos_, keys_, paddings_;
};

// A TCP relay on loopback in front of `target_port`. Request number `drop_request` (counted
// from 1 over all connections) is not forwarded: the relay closes the client's connection
// instead, as a network failure would.
class LossyRelay {
 public:
  LossyRelay(uint16_t target_port, int drop_request);
  ~LossyRelay();
  uint16_t port() const { return port_; }
  int requests_seen() const { return seen_; }

 private:
  void Run();
  void Serve(int client);
  uint16_t target_port_;
  int drop_request_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> seen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace halvex::testing
