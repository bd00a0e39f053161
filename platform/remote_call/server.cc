#include "platform/remote_call/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace halvex::platform::remote_call {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Threads for the network: reading, writing, accepting and timing out never wait for a call.
constexpr int kNetworkThreads = 2;
// Descriptors kept free below the process's limit for everything but connections (the
// database, the journal, the registry, the control socket).
constexpr long kDescriptorReserve = 64;
// After a last answer the connection is closed only once the client has stopped sending (or
// after this long): a close with unread bytes would reset the connection and could destroy
// the answer before the client has read it.
constexpr auto kLinger = 2s;
// Bodies that are not kept (after an answer that needs none) are read through a buffer of this
// size; chunked bodies grow by it.
constexpr size_t kChunk = 16u << 10;

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// A client's address as people write it: IPv4 clients of the dual-stack socket arrive as
// IPv4-mapped IPv6 addresses.
std::string AddressText(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// The bytes of request bodies held at once over all connections.
class BodyBudget {
 public:
  explicit BodyBudget(size_t total) : left_(total) {}
  // False when `n` more bytes do not fit.
  bool Take(size_t n) {
    std::lock_guard lock(mutex_);
    if (n > left_) return false;
    left_ -= n;
    return true;
  }
  void Give(size_t n) {
    std::lock_guard lock(mutex_);
    left_ += n;
  }

 private:
  std::mutex mutex_;
  size_t left_;
};

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, FunctionRegistry functions)
      : options_(std::move(options)),
        functions_(std::move(functions)),
        clock_(options_.clock ? options_.clock : std::make_shared<SteadyClock>()),
        random_(options_.random ? options_.random : std::make_shared<SystemRandom>()),
        module_(options_.module, functions_, *clock_, *random_),
        budget_(options_.max_bodies_in_flight),
        acceptor_strand_(asio::make_strand(ioc_)) {}

  ~Impl() { Stop(); }

  void Start();
  void Pause();
  void Continue();
  void Stop();

  uint16_t port() const { return port_; }
  bool listening() const { return listening_; }
  int running_calls() const { return running_calls_; }
  int open_connections() {
    std::lock_guard lock(connections_mutex_);
    return connection_count_;
  }
  int connection_cap() const { return cap_; }
  ServerModule& module() { return module_; }

  // Used by connections.
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_; }
  BodyBudget& budget() { return budget_; }
  asio::thread_pool& calls() { return *calls_; }
  void CallStarted() { ++running_calls_; }
  void CallEnded() { --running_calls_; }
  void ConnectionEnded();
  template <typename F>
  void Notify(const F& handler, const PeerInfo& peer) {
    if (!handler) return;
    try {
      handler(peer);
    } catch (...) {
      // An event handler's failure must not take the connection or the server down.
    }
  }
  void ReportError(const std::string& message) {
    if (!options_.events.error) return;
    try {
      options_.events.error(message);
    } catch (...) {
    }
  }

 private:
  class Connection;
  void Listen();
  std::unique_ptr<tcp::acceptor> OpenAcceptor(const tcp::endpoint& endpoint, bool dual_stack);
  void StopListening();
  void Accept();
  // Whether a new connection may be kept: below the cap, or once the connection that has
  // waited longest for a request is being closed.
  bool MakeRoom();

  ServerOptions options_;
  FunctionRegistry functions_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ServerRandom> random_;
  ServerModule module_;
  BodyBudget budget_;

  asio::io_context ioc_;
  asio::strand<asio::io_context::executor_type> acceptor_strand_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::optional<asio::thread_pool> calls_;
  std::mutex control_mutex_;  // Start/Pause/Continue/Stop

  std::atomic<bool> started_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_calls_{0};
  uint16_t port_ = 0;
  int cap_ = 1;

  std::mutex connections_mutex_;
  std::condition_variable connections_cv_;
  std::vector<std::weak_ptr<Connection>> connections_;
  int connection_count_ = 0;
};

// One client connection: requests one after another, each head judged before its body is
// read. Everything but the call itself runs on the connection's strand.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    tcp::endpoint remote = socket_.remote_endpoint(ec);
    if (!ec) {
      peer_.address = AddressText(remote.address());
      peer_.port = remote.port();
    }
  }

  ~Connection() {
    ReleaseBody();
    server_.Notify(server_.options().events.client_disconnected, peer_);
    server_.ConnectionEnded();
  }

  void Begin() {
    server_.Notify(server_.options().events.client_connected, peer_);
    asio::dispatch(socket_.get_executor(),
                   [self = shared_from_this()] { self->WaitForRequest(true); });
  }

  // Read from the acceptor's thread: since when the connection has waited for a request head
  // (0 when it does not), and whether it is already being closed to make room.
  int64_t waiting_since() const { return waiting_since_; }
  bool closing() const { return closing_; }
  // False when it already was being closed.
  bool MarkClosing() { return !closing_.exchange(true); }

  // Closes the connection to make room, unless it has begun a request meanwhile.
  void Evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::kWaiting || self->phase_ == Phase::kLingering) {
        self->Close();
      } else {
        self->closing_ = false;
      }
    });
  }

  // Called on stop: closes the connection now unless a call runs; a connection whose call
  // runs is closed after its answer.
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ != Phase::kBusy) self->Close();
    });
  }

 private:
  enum class Phase {
    kWaiting,    // for a request head (idle, or the head arriving)
    kBody,       // reading (or skipping) a body, or writing an answer that needed no call
    kBusy,       // a call runs, or its answer is being written
    kLingering,  // answered for the last time; waiting for the client to stop sending
    kClosed,
  };

  void WaitForRequest(bool first) {
    if (server_.stopping()) return Close();
    phase_ = Phase::kWaiting;
    waiting_since_ = Ticks();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options().max_header));
    // Bodies are limited here, by kind of request. (Not boost::none: Boost 1.74 compares a
    // Content-Length with an empty limit as if the limit were smaller.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (first || buffer_.size() > 0) {
      ArmTimer(server_.options().header_timeout);
      return ReadHead();
    }
    ArmTimer(server_.options().idle_timeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Failed(ec);
      self->ArmTimer(self->server_.options().header_timeout);
      self->ReadHead();
    });
  }

  void ReadHead() {
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    StopTimer();
    if (ec) return Failed(ec);
    phase_ = Phase::kBody;
    waiting_since_ = 0;
    const auto& head = parser_->get();
    std::string_view target(head.target().data(), head.target().size());
    if (!server_.module().Claims(target)) {
      // No handler claims other paths: the connection is dropped without an answer.
      server_.Notify(server_.options().events.invalid_request, peer_);
      return Close();
    }
    close_after_ = head.version() < 11 || !head.keep_alive();
    request_ = ModuleRequest();
    request_.target = std::string(target);
    if (auto it = head.find(http::field::content_type); it != head.end()) {
      request_.content_type = std::string(it->value());
    }
    if (auto it = head.find("X-Forwarded-For"); it != head.end()) {
      request_.forwarded_for = std::string(it->value());
    }
    request_.peer_address = peer_.address;
    request_.peer_port = peer_.port;

    const bool has_body = !parser_->is_done();
    if (!has_body) return Run();
    chunked_ = parser_->chunked();
    HeadVerdict verdict = server_.module().Screen(request_);
    const ServerOptions& o = server_.options();
    body_limit_ = verdict.key_set_up ? std::min(o.max_key_set_up_body, o.max_body) : o.max_body;
    const uint64_t length = parser_->content_length().value_or(0);
    if (!chunked_ && length > body_limit_) return Refuse();
    received_ = 0;
    if (verdict.answer) {
      // The answer does not depend on the body: it goes out at once, and the body is read
      // past without being kept.
      skip_after_answer_ = true;
      return Answer(*verdict.answer, false);
    }
    const size_t reserve = chunked_ ? body_limit_ : static_cast<size_t>(length);
    if (!server_.budget().Take(reserve)) return Refuse();
    reserved_ = reserve;
    body_.assign(chunked_ ? 0 : reserve, '\0');
    ArmTimer(o.body_timeout);
    ReadBody();
  }

  // Reads the body into body_, which is as long as the body when its length is known and grows
  // by kChunk up to the limit when it comes in chunks.
  void ReadBody() {
    if (received_ == body_.size()) {
      if (body_.size() >= body_limit_) return Refuse();  // chunks past the limit
      body_.resize(std::min(body_limit_, body_.size() + kChunk));
    }
    auto& into = parser_->get().body();
    into.data = body_.data() + received_;
    into.size = body_.size() - received_;
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->received_ = self->body_.size() - self->parser_->get().body().size;
                       if (ec == http::error::need_buffer) ec = {};
                       if (ec) return self->Failed(ec);
                       if (!self->parser_->is_done()) return self->ReadBody();
                       self->StopTimer();
                       self->body_.resize(self->received_);
                       self->Run();
                     });
  }

  // Reads the rest of a body that was answered without it, keeping none of it.
  void SkipBody() {
    scratch_.resize(kChunk);
    auto& into = parser_->get().body();
    into.data = scratch_.data();
    into.size = scratch_.size();
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->received_ += self->scratch_.size() - self->parser_->get().body().size;
                       if (ec == http::error::need_buffer) ec = {};
                       if (ec) return self->Failed(ec);
                       if (self->received_ > self->body_limit_) return self->Close();
                       if (!self->parser_->is_done()) return self->SkipBody();
                       self->StopTimer();
                       self->scratch_ = std::string();
                       self->WaitForRequest(false);
                     });
  }

  // Runs the request on the call pool and answers on the connection's strand.
  void Run() {
    phase_ = Phase::kBusy;
    request_.body = std::move(body_);
    body_ = std::string();
    server_.CallStarted();
    asio::post(server_.calls(), [self = shared_from_this()] {
      ModuleReply reply;
      bool failed = false;
      try {
        reply = self->server_.module().Handle(self->request_);
      } catch (const std::exception& e) {
        self->server_.ReportError(e.what());
        failed = true;
      }
      self->request_ = ModuleRequest();
      self->server_.CallEnded();
      asio::post(self->socket_.get_executor(), [self, failed, reply = std::move(reply)] {
        self->ReleaseBody();
        if (failed) return self->Close();
        if (reply.drop_connection) {
          self->server_.Notify(self->server_.options().events.invalid_request, self->peer_);
          return self->Close();
        }
        self->Answer(reply, false);
      });
    });
  }

  // A body over the limits: "413" without reading it, then the connection is closed.
  void Refuse() {
    server_.Notify(server_.options().events.invalid_request, peer_);
    ReleaseBody();
    body_ = std::string();
    ModuleReply reply;
    reply.status = 413;
    reply.reason = "Payload Too Large";
    skip_after_answer_ = false;
    Answer(reply, true);
  }

  void Answer(const ModuleReply& reply, bool close) {
    close = close || close_after_;
    // The peer's server answers a request that asked to close as HTTP/1.0.
    out_ = std::string(close_after_ ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(reply.status) +
           " " + reply.reason + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (close) out_ += "Connection: close\r\n";
    if (!reply.session_cookie.empty()) out_ += "Set-Cookie: ID=" + reply.session_cookie + "\r\n";
    out_ += "\r\n";
    out_ += reply.body;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close](beast::error_code ec, size_t) {
                        self->out_ = std::string();
                        if (ec) return self->Close();
                        if (close) return self->Linger();
                        if (self->skip_after_answer_) {
                          self->skip_after_answer_ = false;
                          self->ArmTimer(self->server_.options().body_timeout);
                          return self->SkipBody();
                        }
                        self->WaitForRequest(false);
                      });
  }

  void Linger() {
    if (server_.stopping()) return Close();
    phase_ = Phase::kLingering;
    waiting_since_ = 1;  // done with: the first to go when room is needed
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    ArmTimer(kLinger);
    scratch_.resize(kChunk);
    DropUntilClosed();
  }

  void DropUntilClosed() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->DropUntilClosed();
                            });
  }

  void ReleaseBody() {
    if (reserved_ > 0) server_.budget().Give(reserved_);
    reserved_ = 0;
  }

  void ArmTimer(std::chrono::milliseconds after) {
    if (phase_ == Phase::kClosed) return;
    const uint64_t armed = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), armed](beast::error_code ec) {
      if (ec || armed != self->timer_generation_) return;
      self->Close();  // too slow: the pending read ends with operation_aborted
    });
  }

  void StopTimer() {
    ++timer_generation_;
    timer_.cancel();
  }

  void Failed(beast::error_code ec) {
    bool quiet = ec == http::error::end_of_stream || ec == asio::error::eof ||
                 ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                 ec == asio::error::bad_descriptor;
    if (!quiet && phase_ != Phase::kClosed) {
      server_.Notify(server_.options().events.invalid_request, peer_);
    }
    Close();
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    waiting_since_ = 0;
    StopTimer();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  uint64_t timer_generation_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  ModuleRequest request_;
  std::string body_;
  size_t received_ = 0;
  size_t body_limit_ = 0;
  size_t reserved_ = 0;  // of the server's body budget
  bool chunked_ = false;
  bool close_after_ = false;
  bool skip_after_answer_ = false;
  std::string scratch_;
  std::string out_;
  PeerInfo peer_;
  Phase phase_ = Phase::kWaiting;
  std::atomic<int64_t> waiting_since_{0};
  std::atomic<bool> closing_{false};
};

void Server::Impl::Start() {
  std::lock_guard control(control_mutex_);
  if (started_) return;
  stopping_ = false;
  cap_ = std::max(1, options_.max_connections);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const long room = static_cast<long>(files.rlim_cur) - kDescriptorReserve;
    cap_ = static_cast<int>(std::max(1L, std::min(static_cast<long>(cap_), room)));
  }
  ioc_.restart();
  Listen();
  work_.emplace(ioc_.get_executor());
  calls_.emplace(static_cast<size_t>(std::max(1, options_.threads)));
  for (int i = 0; i < kNetworkThreads; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          ReportError(e.what());
        }
      }
    });
  }
  started_ = true;
  asio::post(acceptor_strand_, [this] { Accept(); });
}

std::unique_ptr<tcp::acceptor> Server::Impl::OpenAcceptor(const tcp::endpoint& endpoint,
                                                          bool dual_stack) {
  auto acceptor = std::make_unique<tcp::acceptor>(acceptor_strand_);
  acceptor->open(endpoint.protocol());
  // Explicitly: the system's default (net.ipv6.bindv6only) may leave IPv4 out.
  if (dual_stack) acceptor->set_option(asio::ip::v6_only(false));
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

void Server::Impl::Listen() {
  const uint16_t port = port_ ? port_ : options_.port;
  std::unique_ptr<tcp::acceptor> acceptor;
  if (options_.address.empty()) {
    try {
      acceptor = OpenAcceptor(tcp::endpoint(asio::ip::address_v6::any(), port), true);
    } catch (const boost::system::system_error& e) {
      // A system without IPv6 still serves IPv4.
      if (e.code() != asio::error::address_family_not_supported &&
          e.code() != boost::system::errc::address_not_available) {
        throw;
      }
    }
    if (!acceptor) acceptor = OpenAcceptor(tcp::endpoint(asio::ip::address_v4::any(), port), false);
  } else {
    acceptor = OpenAcceptor(tcp::endpoint(asio::ip::make_address(options_.address), port), false);
  }
  port_ = acceptor->local_endpoint().port();
  acceptor_ = std::move(acceptor);
  listening_ = true;
  if (options_.events.listen_started) {
    try {
      options_.events.listen_started(port_);
    } catch (...) {
    }
  }
}

bool Server::Impl::MakeRoom() {
  // The references are let go after the lock: the last one ends its connection, which takes
  // the lock to count itself out.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(connections_mutex_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    if (connection_count_ < cap_) return true;
    for (const auto& w : connections_) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
  }
  int open = 0;
  Connection* oldest = nullptr;
  int64_t oldest_since = std::numeric_limits<int64_t>::max();
  for (const auto& c : live) {
    if (c->closing()) continue;
    ++open;
    const int64_t since = c->waiting_since();
    if (since != 0 && since < oldest_since) {
      oldest_since = since;
      oldest = c.get();
    }
  }
  if (open < cap_) return true;
  if (!oldest || !oldest->MarkClosing()) return false;
  oldest->Evict();
  return true;
}

void Server::Impl::Accept() {
  if (!acceptor_ || !acceptor_->is_open()) return;
  acceptor_->async_accept(
      asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
          if (ec == asio::error::operation_aborted || !acceptor_ || !acceptor_->is_open()) return;
          ReportError("accept: " + ec.message());
          // Out of descriptors and the like: try again shortly instead of spinning.
          auto timer = std::make_shared<asio::steady_timer>(acceptor_strand_, 100ms);
          timer->async_wait([this, timer](beast::error_code) { Accept(); });
          return;
        }
        if (stopping_ || !MakeRoom()) {
          // Every connection is busy with a call: this one cannot be served now.
          boost::system::error_code ignored;
          socket.close(ignored);
        } else {
          auto connection = std::make_shared<Connection>(*this, std::move(socket));
          {
            std::lock_guard lock(connections_mutex_);
            ++connection_count_;
            connections_.push_back(connection);
          }
          connection->Begin();
        }
        Accept();
      });
}

void Server::Impl::StopListening() {
  if (!listening_) return;
  std::promise<void> done;
  asio::post(acceptor_strand_, [this, &done] {
    if (acceptor_) {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
    }
    done.set_value();
  });
  if (started_) {
    done.get_future().wait();
  } else {
    ioc_.poll();
  }
  acceptor_.reset();
  listening_ = false;
  if (options_.events.listen_stopped) {
    try {
      options_.events.listen_stopped(port_);
    } catch (...) {
    }
  }
}

void Server::Impl::Pause() {
  std::lock_guard control(control_mutex_);
  if (started_) StopListening();
}

void Server::Impl::Continue() {
  std::lock_guard control(control_mutex_);
  if (!started_ || listening_) return;
  std::promise<void> done;
  std::exception_ptr failure;
  asio::post(acceptor_strand_, [this, &done, &failure] {
    try {
      Listen();
      Accept();
    } catch (...) {
      failure = std::current_exception();
    }
    done.set_value();
  });
  done.get_future().wait();
  if (failure) std::rethrow_exception(failure);
}

void Server::Impl::Stop() {
  std::lock_guard control(control_mutex_);
  if (!started_) return;
  stopping_ = true;
  StopListening();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto& w : connections_) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->CloseIfIdle();
  live.clear();
  {
    std::unique_lock lock(connections_mutex_);
    connections_cv_.wait(lock, [this] { return connection_count_ == 0; });
    connections_.clear();
  }
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  calls_->join();
  calls_.reset();
  started_ = false;
}

void Server::Impl::ConnectionEnded() {
  std::lock_guard lock(connections_mutex_);
  --connection_count_;
  connections_cv_.notify_all();
}

Server::Server(ServerOptions options, FunctionRegistry functions)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(functions))) {}
Server::~Server() = default;
void Server::Start() { impl_->Start(); }
void Server::Pause() { impl_->Pause(); }
void Server::Continue() { impl_->Continue(); }
void Server::Stop() { impl_->Stop(); }
uint16_t Server::port() const { return impl_->port(); }
bool Server::listening() const { return impl_->listening(); }
int Server::running_calls() const { return impl_->running_calls(); }
int Server::open_connections() const { return impl_->open_connections(); }
int Server::connection_cap() const { return impl_->connection_cap(); }
ServerModule& Server::module() { return impl_->module(); }

}  // namespace halvex::platform::remote_call
