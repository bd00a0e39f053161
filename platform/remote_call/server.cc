#include "platform/remote_call/server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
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

class Server::Impl {
 public:
  Impl(ServerOptions options, FunctionRegistry functions)
      : options_(std::move(options)),
        functions_(std::move(functions)),
        clock_(options_.clock ? options_.clock : std::make_shared<SteadyClock>()),
        random_(options_.random ? options_.random : std::make_shared<SystemRandom>()),
        module_(options_.module, functions_, *clock_, *random_),
        acceptor_strand_(asio::make_strand(ioc_)) {}

  ~Impl() { Stop(); }

  void Start();
  void Pause();
  void Continue();
  void Stop();

  uint16_t port() const { return port_; }
  bool listening() const { return listening_; }
  int running_calls() const { return running_calls_; }
  ServerModule& module() { return module_; }

  // Used by connections.
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_; }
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
  void StopListening();
  void Accept();

  ServerOptions options_;
  FunctionRegistry functions_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ServerRandom> random_;
  ServerModule module_;

  asio::io_context ioc_;
  asio::strand<asio::io_context::executor_type> acceptor_strand_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex control_mutex_;  // Start/Pause/Continue/Stop

  std::atomic<bool> started_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_calls_{0};
  uint16_t port_ = 0;

  std::mutex connections_mutex_;
  std::condition_variable connections_cv_;
  std::vector<std::weak_ptr<Connection>> connections_;
  int connection_count_ = 0;
};

class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    boost::system::error_code ec;
    tcp::endpoint remote = socket_.remote_endpoint(ec);
    if (!ec) {
      peer_.address = remote.address().to_string();
      peer_.port = remote.port();
    }
  }

  ~Connection() {
    server_.Notify(server_.options().events.client_disconnected, peer_);
    server_.ConnectionEnded();
  }

  void Begin() {
    server_.Notify(server_.options().events.client_connected, peer_);
    ReadNext();
  }

  // Called on stop: a connection between requests is closed now, a busy one after its answer.
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->Close();
    });
  }

 private:
  void ReadNext() {
    if (server_.stopping()) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options().max_header));
    parser_->body_limit(server_.options().max_body);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Failed(ec);
    std::string_view target(parser_->get().target().data(), parser_->get().target().size());
    if (!server_.module().Claims(target)) {
      // No handler claims other paths: the connection is dropped without an answer.
      server_.Notify(server_.options().events.invalid_request, peer_);
      return Close();
    }
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec2, size_t) { self->OnBody(ec2); });
  }

  void OnBody(beast::error_code ec) {
    if (ec) return Failed(ec);
    busy_ = true;
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    bool close = req.version() < 11 || !req.keep_alive();

    ModuleRequest request;
    request.target = std::string(req.target());
    if (auto it = req.find(http::field::content_type); it != req.end()) {
      request.content_type = std::string(it->value());
    }
    if (auto it = req.find("X-Forwarded-For"); it != req.end()) {
      request.forwarded_for = std::string(it->value());
    }
    request.peer_address = peer_.address;
    request.peer_port = peer_.port;
    request.body = std::move(req.body());

    ModuleReply reply;
    server_.CallStarted();
    try {
      reply = server_.module().Handle(request);
    } catch (const std::exception& e) {
      server_.CallEnded();
      server_.ReportError(e.what());
      busy_ = false;
      return Close();
    }
    server_.CallEnded();

    out_ = std::string(close ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(reply.status) + " " +
           reply.reason + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (close) out_ += "Connection: close\r\n";
    if (!reply.session_cookie.empty()) out_ += "Set-Cookie: ID=" + reply.session_cookie + "\r\n";
    out_ += "\r\n";
    out_ += reply.body;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close](beast::error_code ec2, size_t) {
                        self->OnWritten(ec2, close);
                      });
  }

  void OnWritten(beast::error_code ec, bool close) {
    busy_ = false;
    out_.clear();
    if (ec || close) return Close();
    ReadNext();
  }

  void Failed(beast::error_code ec) {
    bool quiet = ec == http::error::end_of_stream || ec == asio::error::eof ||
                 ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                 ec == asio::error::bad_descriptor;
    if (!quiet) server_.Notify(server_.options().events.invalid_request, peer_);
    Close();
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Impl& server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  PeerInfo peer_;
  bool busy_ = false;
};

void Server::Impl::Start() {
  std::lock_guard control(control_mutex_);
  if (started_) return;
  stopping_ = false;
  ioc_.restart();
  Listen();
  work_.emplace(ioc_.get_executor());
  int n = options_.threads > 0 ? options_.threads : 1;
  for (int i = 0; i < n; ++i) {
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

void Server::Impl::Listen() {
  auto address = options_.address.empty() ? asio::ip::address_v4::any()
                                          : asio::ip::make_address(options_.address);
  auto acceptor = std::make_unique<tcp::acceptor>(acceptor_strand_);
  tcp::endpoint endpoint(address, port_ ? port_ : options_.port);
  acceptor->open(endpoint.protocol());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(endpoint);
  acceptor->listen(asio::socket_base::max_listen_connections);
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
        if (!stopping_) {
          auto connection = std::make_shared<Connection>(*this, std::move(socket));
          {
            std::lock_guard lock(connections_mutex_);
            ++connection_count_;
            std::erase_if(connections_, [](const auto& w) { return w.expired(); });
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
ServerModule& Server::module() { return impl_->module(); }

}  // namespace halvex::platform::remote_call
