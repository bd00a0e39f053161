/*
 * Implements a protocol client that tests drive one message at a time, together with the sockets,
 * random values and relay around it. Hello must succeed before Start, and Start before Send,
 * Prepare or Call, because each step leaves values the next one needs: first the session id and
 * server hello, then the two stream ciphers. After that, requests pass through tx_ and answers
 * through rx_, so both have to be handled in wire order. The relay forwards on its own thread, one
 * request and one response at a time.
 */
#include "tests/remote_call/test_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"

namespace halvex::testing {

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15; 0xEF gives 14 and 15,
  // written "ef".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. The input must hold
  // hex digits only.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Comparing i + 1 leaves out an odd last digit and also holds for an empty string, where size()
  // - 1 would wrap.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

bool HasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // The port is left 0, so the kernel picks a free one and a busy port cannot be mistaken for
  // missing IPv6.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

namespace {

int ConnectTo(uint16_t port, const std::string& source, const std::string& host = "127.0.0.1") {
  // Only an IPv6 literal contains a colon; inet_pton below takes addresses, not host names.
  const bool v6 = host.find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  timeval tv{10, 0};
  // Without the timeout a server that never answers would hang the test; with it recv fails and
  // the readers stop waiting.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The source is an IPv4 address and so goes with an IPv4 host. Its port stays 0, leaving the
  // choice to the kernel.
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      throw std::runtime_error("bind to " + source);
    }
  }
  int connected;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (connected != 0) {
    close(fd);
    throw std::runtime_error("connect: " + std::string(strerror(errno)));
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the peer closed; the test sees it on reading
    done += static_cast<size_t>(n);
  }
}

// Reads one HTTP message (head, then Content-Length bytes) from fd, using `pending` for bytes
// read past it. Empty when the connection closed first.
std::string ReadMessage(int fd, std::string& pending) {
  // A close, an error and a timeout all count as the end of input. What arrived of an unfinished
  // message then stays in pending.
  auto fill = [&]() {
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::string();
  }
  std::string head = pending.substr(0, end + 4);
  size_t length = 0;
  // Each CR LF found leads to the line after it, so the first line is never taken for a header.
  // The name with its colon is 15 characters, which puts the value at pos + 2 + 15; stoul skips
  // the blank before it and stops at the CR. Without the header the length stays 0.
  for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos; pos += 2) {
    if (strncasecmp(head.c_str() + pos + 2, "Content-Length:", 15) == 0) {
      length = std::stoul(head.substr(pos + 17));
    }
  }
  while (pending.size() < end + 4 + length) {
    if (!fill()) return std::string();
  }
  std::string message = pending.substr(0, end + 4 + length);
  // One recv may bring the start of the next message too; those bytes stay for the next call.
  pending.erase(0, end + 4 + length);
  return message;
}

}  // namespace

RawConnection::RawConnection(uint16_t port, const std::string& source, const std::string& host)
    : fd_(ConnectTo(port, source, host)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

void RawConnection::Send(const std::string& bytes) { SendAll(fd_, bytes); }

std::string RawConnection::Read(size_t n) {
  // Bytes left over from an earlier read are served first, so Read can follow ReadResponse on the
  // same connection.
  while (pending_.size() < n) {
    char buf[65536];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) break;
    pending_.append(buf, static_cast<size_t>(got));
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

std::string RawConnection::ReadUntilClosed(bool* closed) {
  *closed = false;
  for (;;) {
    char buf[65536];
    ssize_t got = recv(fd_, buf, sizeof buf, 0);
    // A reset counts as closed like an orderly end. A timeout reaches the next check instead and
    // leaves closed false, with the bytes so far still returned.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) {
      *closed = true;
      break;
    }
    if (got < 0) break;
    pending_.append(buf, static_cast<size_t>(got));
  }
  std::string out = std::move(pending_);
  // A moved-from string has an unspecified value, so it is cleared before it is used again.
  pending_.clear();
  return out;
}

RawConnection::Response RawConnection::ReadResponse() {
  Response r;
  std::string message = ReadMessage(fd_, pending_);
  // The default response has status 0 and received false, which lets a test tell a lost connection
  // from an HTTP answer.
  if (message.empty()) return r;
  size_t end = message.find("\r\n\r\n");
  r.head = message.substr(0, end + 4);
  r.body = message.substr(end + 4);
  // For "HTTP/1.1 200 OK" the blanks are at 8 and 12, so the status is the 3 characters from 9 and
  // the reason the 2 from 13.
  size_t sp1 = r.head.find(' ');
  size_t sp2 = r.head.find(' ', sp1 + 1);
  r.status = std::stoi(r.head.substr(sp1 + 1, sp2 - sp1 - 1));
  r.reason = r.head.substr(sp2 + 1, r.head.find("\r\n") - sp2 - 1);
  r.received = true;
  return r;
}

// The length is taken from the body as given, so the body must already be encrypted.
std::string PostRequest(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TestPeer::TestPeer(uint16_t port, std::string secure_key, rc::CipherMode mode,
                   const std::string& source)
    : port_(port), secure_key_(std::move(secure_key)), mode_(mode), source_(source) {
  connection_.emplace(port_, source_);
}

// Each call uses up a counter value, even when the key is never sent.
std::string TestPeer::NextKey() {
  counter_ = rc::NextCounter(counter_);
  return rc::MakeControlKey(counter_, rng_);
}

// Sends 16 random bytes, CR and a control key under the secure key. The answer is decrypted with
// those random bytes; it ends in as many key bytes as were sent, and what precedes them is the
// server hello.
RawConnection::Response TestPeer::Hello() {
  counter_ = 0;
  client_hello_ = rc::SystemRandom::Bytes(16);
  std::string key = NextKey();
  std::string body = client_hello_ + "\r" + key;
  rc::StreamCipher(secure_key_, mode_).Encrypt(body);
  const char* action = mode_ == rc::CipherMode::kIsaac ? "HELO" : "HELLO";
  connection_->Send(
      PostRequest(std::string("/halvex_receiver?ACTION=") + action + "&ID=NEW", body));
  auto r = connection_->ReadResponse();
  size_t c = r.head.find("Set-Cookie: ID=");
  // "Set-Cookie: ID=" is 15 characters long, and the session id is the 32 characters after it.
  if (c != std::string::npos) session_id_ = r.head.substr(c + 15, 32);
  if (r.status == 200 && r.body.size() > key.size()) {
    rc::StreamCipher(client_hello_, mode_).Decrypt(r.body);
    server_hello_ = r.body.substr(0, r.body.size() - key.size());
  }
  return r;
}

RawConnection::Response TestPeer::Start() {
  client_key_ = rc::SystemRandom::Bytes(16);
  std::string key = NextKey();
  std::string body = client_key_ + "\r" + key;
  rc::StreamCipher(server_hello_, mode_).Encrypt(body);
  connection_->Send(PostRequest("/halvex_receiver?ACTION=START&ID=" + session_id_, body));
  auto r = connection_->ReadResponse();
  if (r.status == 200 && r.body.size() > key.size()) {
    // rx_ comes first because the server key, which tx_ is built from, is only known once rx_ has
    // decrypted this answer. rx_ is kept, as later answers continue the same stream.
    rx_.emplace(client_key_ + server_hello_, mode_);
    rx_->Decrypt(r.body);
    server_key_ = r.body.substr(0, r.body.size() - key.size());
    tx_.emplace(server_key_ + client_hello_, mode_);
  }
  return r;
}

// A failed ASSERT returns from SetUp only, so the calling test goes on unless it checks for a
// fatal failure.
void TestPeer::SetUp() {
  auto hello = Hello();
  ASSERT_EQ(hello.status, 200) << hello.head;
  auto start = Start();
  ASSERT_EQ(start.status, 200) << start.head;
}

RawConnection::Response TestPeer::Send(const std::string& payload, char separator, std::string key,
                                       const std::string& extra_query) {
  connection_->Send(Prepare(payload, separator, std::move(key), extra_query));
  return Receive();
}

std::string TestPeer::Prepare(const std::string& payload, char separator, std::string key,
                              const std::string& extra_query) {
  // A key given by the test leaves the counter where it is.
  if (key.empty()) key = NextKey();
  std::string body = payload;
  body += separator;
  body += key;
  // tx_ runs on from message to message, so prepared requests must be sent in the order they were
  // prepared.
  tx_->Encrypt(body);
  return PostRequest("/halvex_receiver?ID=" + session_id_ + extra_query, body);
}

RawConnection::Response TestPeer::Receive() {
  auto r = connection_->ReadResponse();
  // Answers other than 200 are returned as received and do not move rx_.
  if (r.status == 200 && !r.body.empty()) rx_->Decrypt(r.body);
  return r;
}

std::string TestPeer::Call(const std::string& payload) {
  std::string key = NextKey();
  auto r = Send(payload, '\r', key);
  EXPECT_EQ(r.status, 200) << r.head;
  // The size is checked first because the subtraction would wrap on a shorter body.
  if (r.body.size() < key.size() || r.body.substr(r.body.size() - key.size()) != key) {
    ADD_FAILURE() << "answer without our control key: " << Hex(r.body);
    return std::string();
  }
  std::string plain = r.body.substr(0, r.body.size() - key.size());
  // A zero byte just before the key marks a compressed result; it is removed before inflating.
  if (!plain.empty() && plain.back() == '\0') {
    plain.pop_back();
    return rc::ZlibInflate(plain, 1u << 30);
  }
  return plain;
}

void QueuedRandom::AddSessionId(std::string id) {
  std::lock_guard lock(mutex_);
  ids_.push_back(std::move(id));
}
void QueuedRandom::AddServerHello(std::string bytes) {
  std::lock_guard lock(mutex_);
  hellos_.push_back(std::move(bytes));
}
void QueuedRandom::AddServerKey(std::string bytes) {
  std::lock_guard lock(mutex_);
  keys_.push_back(std::move(bytes));
}
void QueuedRandom::AddPadding(std::string bytes) {
  std::lock_guard lock(mutex_);
  paddings_.push_back(std::move(bytes));
}

namespace {
// The caller must hold mutex_, since the queues are filled and emptied under it.
std::optional<std::string> Take(std::deque<std::string>& q) {
  if (q.empty()) return std::nullopt;
  std::string v = std::move(q.front());
  q.pop_front();
  return v;
}
}  // namespace

std::string QueuedRandom::NewSessionId() {
  std::lock_guard lock(mutex_);
  if (auto v = Take(ids_)) return *v;
  return rc::SystemRandom().NewSessionId();
}
std::string QueuedRandom::NewServerHello(size_t n) {
  std::lock_guard lock(mutex_);
  // A queued value is returned whole whatever its length; n counts only for the fallback.
  if (auto v = Take(hellos_)) return *v;
  return rc::SystemRandom::Bytes(n);
}
std::string QueuedRandom::NewServerKey(size_t n) {
  std::lock_guard lock(mutex_);
  if (auto v = Take(keys_)) return *v;
  return rc::SystemRandom::Bytes(n);
}
std::string QueuedRandom::NewPadding(size_t n) {
  std::lock_guard lock(mutex_);
  if (auto v = Take(paddings_)) return *v;
  return rc::SystemRandom::NonzeroBytes(n);
}

LossyRelay::LossyRelay(uint16_t target_port, int drop_request)
    : target_port_(target_port), drop_request_(drop_request) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("relay cannot listen");
  }
  // The socket was bound to port 0, so the port the kernel chose has to be read back.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, when the socket already listens and the fields Run uses are set.
  thread_ = std::thread([this] { Run(); });
}

LossyRelay::~LossyRelay() {
  // The thread uses listen_fd_, so it is joined before the close. It looks at stop_ only between
  // clients; a client still connected keeps the join waiting.
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

void LossyRelay::Run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waking every 50 ms lets the loop notice stop_ when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    Serve(client);
    close(client);
  }
}

void LossyRelay::Serve(int client) {
  int server = ConnectTo(target_port_, "");
  std::string from_client, from_server;
  for (;;) {
    std::string request = ReadMessage(client, from_client);
    if (request.empty()) break;
    // Leaving before SendAll means the target never sees this request. With drop_request_ 2 the
    // first is forwarded and the second ends both connections; with 0 nothing is dropped, as seen_
    // starts counting at 1.
    if (++seen_ == drop_request_) break;  // lost on the way: the client sees its connection die
    SendAll(server, request);
    std::string response = ReadMessage(server, from_server);
    if (response.empty()) break;
    SendAll(client, response);
  }
  close(server);
}

}  // namespace halvex::testing
