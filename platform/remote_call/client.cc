/*
 * Sends batches of serialised values as encrypted HTTP POSTs and turns the answers back into
 * values. CallAll serialises, Exchange decides on key set-up and recovery, SendCall adds the
 * control key and ciphers, and Post does the socket work. SetUpKeys has to finish before SendCall,
 * because the two cipher streams do not exist until then. Those streams and the counter carry on
 * from one request to the next, so both ends must process the same requests in the same order, and
 * one mutex covers a whole exchange.
 */
#include "platform/remote_call/client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"
#include "platform/remote_call/rsa_key.h"
#include "platform/remote_call/server_random.h"
#include "platform/remote_call/value_reader.h"
#include "platform/remote_call/value_writer.h"

namespace halvex::platform::remote_call {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct HttpAnswer {
  int status = 0;
  std::string reason;
  std::string body;
  std::string cookie;  // the ID of Set-Cookie, if any
};

// The connection broke before the answer came: the request may or may not have run.
class LostAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

class Client::Impl {
 public:
  explicit Impl(ClientOptions options)
      : options_(std::move(options)), rng_(std::random_device{}()) {}

  std::vector<Value> CallAll(const std::vector<Value>& calls) {
    // Held across the network traffic too, so session_id() and Disconnect() wait for a running
    // call.
    std::lock_guard lock(mutex_);
    std::string payload;
    // Values are written back to back without a count, so the answer is read until its end. An
    // empty answer gives an empty vector, and the number of results is not compared with the
    // number of calls here.
    for (const Value& v : calls) WriteValue(v, payload);
    std::string results = Exchange(payload);
    std::vector<Value> out;
    ValueReader reader(results);
    try {
      while (!reader.AtEnd()) out.push_back(reader.Read());
    } catch (const ParseError& e) {
      throw ClientError(0, std::string("unreadable answer: ") + e.what());
    }
    return out;
  }

  void Disconnect() {
    std::lock_guard lock(mutex_);
    CloseSocket();
  }

  std::string session_id() {
    std::lock_guard lock(mutex_);
    return session_id_;
  }

 private:
  // Runs one call request, with the peer client's recoveries. Returns the plain results.
  std::string Exchange(const std::string& payload) {
    for (int attempt = 0;; ++attempt) {
      if (!start_done_) SetUpKeys();
      try {
        return SendCall(payload, false);
      } catch (const ClientError& e) {
        // 410: the session is gone (expired, or the server restarted). Start over once.
        if (e.status() != 410 || attempt > 0) throw;
        // Clears start_done_, so the next turn of the loop makes new keys and sends the same
        // payload. By then attempt is 1, and a second 410 goes to the caller.
        ForgetSession();
      } catch (const LostAnswer&) {
        // Both sides may be out of step now: repost on a new connection with RESET, which
        // restarts both cipher streams from their initial keys.
        CloseSocket();
        try {
          return SendCall(payload, true);
        } catch (const LostAnswer& again) {
          // LostAnswer is known only inside this file, so a second loss leaves as a ClientError
          // with status 0.
          throw ClientError(0, again.what());
        }
      }
    }
  }

  std::string SendCall(const std::string& payload, bool reset) {
    if (reset) {
      // A reset reuses the hellos and keys of the last set-up without a new handshake. The counter
      // restarts together with the streams.
      tx_.emplace(ClientToServerKey(), options_.mode);
      rx_.emplace(client_key_ + server_hello_, options_.mode);
      counter_ = 0;
    }
    counter_ = NextCounter(counter_);
    std::string key = MakeControlKey(counter_, rng_);
    // A serialised value ends with ';', so a final 0x00 can only be the zlib marker.
    std::string body = options_.compress ? MaybeCompress(payload) : payload;
    // The last byte before the control key tells the two forms apart: plain text ending in ';'
    // becomes ";\r" plus key, while a compressed body keeps its 0x00 and gets no '\r'. The empty
    // test comes first because back() needs at least one character.
    if (body.empty() || body.back() != '\0') body += '\r';
    body += key;
    tx_->Encrypt(body);
    std::string query = "ID=" + session_id_ + (reset ? "&ACTION=RESET" : "");
    HttpAnswer answer = Post(query, body);
    // Thrown before rx_ is used, so the body of an error answer does not advance the receiving
    // stream.
    if (answer.status != 200) {
      throw ClientError(answer.status,
                        "Error response #" + std::to_string(answer.status) + ": " + answer.reason);
    }
    if (answer.body.empty()) return std::string();
    rx_->Decrypt(answer.body);
    // The answer must end with the control key of this request, which ties it to this request and
    // shows that the streams agree. The size test comes first so that the subtraction cannot wrap;
    // an answer holding nothing but the key is refused as well.
    if (answer.body.size() <= key.size() ||
        answer.body.compare(answer.body.size() - key.size(), key.size(), key) != 0) {
      throw ClientError(0, "answer without the request's control key");
    }
    answer.body.resize(answer.body.size() - key.size());
    if (!answer.body.empty() && answer.body.back() == '\0') {
      answer.body.pop_back();
      try {
        return ZlibInflate(answer.body, options_.max_response);
      } catch (const InflateError& e) {
        throw ClientError(0, std::string("answer: ") + e.what());
      }
    }
    return std::move(answer.body);
  }

  void SetUpKeys() {
    // start_done_ is set only in the last step below, so a set-up that throws halfway is begun
    // again from here by the next call. An open socket is kept and reused.
    ForgetSession();
    const bool isaac = options_.mode == CipherMode::kIsaac;
    rsa_ = options_.rsa_key != 0;
    std::optional<RsaKeyPair> keys;
    if (rsa_) {
      keys.emplace(RsaKeyPair::Generate(options_.rsa_key));
      client_hello_ = keys->PublicRecord();
    } else {
      client_hello_ = SystemRandom::Bytes(options_.key_length);
    }
    counter_ = 1;
    std::string key1 = MakeControlKey(counter_, rng_);
    std::string body = client_hello_ + "\r" + key1;
    // Each set-up request is encrypted with a temporary cipher of its own: this one under the
    // secure key, the START request under the server's hello.
    StreamCipher(options_.secure_key, options_.mode).Encrypt(body);
    const char* action = rsa_ ? (isaac ? "HELOI" : "HELOB") : (isaac ? "HELO" : "HELLO");
    HttpAnswer hello = Post(std::string("ACTION=") + action + "&ID=NEW", body);
    if (hello.status != 200) {
      throw ClientError(hello.status,
                        "Error response #" + std::to_string(hello.status) + ": " + hello.reason);
    }
    // Everything after "ID=" in the cookie counts, so the id must be exactly 32 characters with
    // nothing behind it.
    if (hello.cookie.size() != 32) throw ClientError(0, "no session id in the HELLO answer");
    session_id_ = hello.cookie;
    if (keys) {
      std::optional<std::string> plain = keys->Decrypt(hello.body);
      if (!plain) throw ClientError(0, "wrong encryption key");
      hello.body = std::move(*plain);
    } else {
      StreamCipher(client_hello_, options_.mode).Decrypt(hello.body);
    }
    if (hello.body.size() <= key1.size() ||
        hello.body.compare(hello.body.size() - key1.size(), key1.size(), key1) != 0) {
      throw ClientError(0, "wrong encryption key");
    }
    server_hello_ = hello.body.substr(0, hello.body.size() - key1.size());

    client_key_ = SystemRandom::Bytes(options_.key_length);
    counter_ = NextCounter(counter_);
    std::string key2 = MakeControlKey(counter_, rng_);
    body = client_key_ + "\r" + key2;
    StreamCipher(server_hello_, options_.mode).Encrypt(body);
    HttpAnswer start = Post("ACTION=START&ID=" + session_id_, body);
    if (start.status != 200) {
      throw ClientError(start.status,
                        "Error response #" + std::to_string(start.status) + ": " + start.reason);
    }
    // Created before the START answer is decrypted and then kept, so the first call's answer
    // continues this same stream. tx_ has to wait for server_key_, which that answer brings.
    rx_.emplace(client_key_ + server_hello_, options_.mode);
    rx_->Decrypt(start.body);
    if (start.body.size() <= key2.size() ||
        start.body.compare(start.body.size() - key2.size(), key2.size(), key2) != 0) {
      throw ClientError(0, "wrong encryption key");
    }
    server_key_ = start.body.substr(0, start.body.size() - key2.size());
    tx_.emplace(ClientToServerKey(), options_.mode);
    start_done_ = true;
  }

  // After an RSA key set-up the requests are keyed with the ServerKey alone.
  std::string ClientToServerKey() const { return rsa_ ? server_key_ : server_key_ + client_hello_; }

  void ForgetSession() {
    session_id_.clear();
    start_done_ = false;
    tx_.reset();
    rx_.reset();
    counter_ = 0;
  }

  // Write and read errors close the socket and become LostAnswer, which Exchange recovers from
  // during a call. Failures to resolve or connect pass through as boost::system::system_error.
  HttpAnswer Post(const std::string& query, const std::string& body) {
    bool fresh = !socket_;
    if (fresh) Connect();
    std::string request = "POST " + options_.module_path + "?" + query +
                          " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    boost::system::error_code ec;
    asio::write(*socket_, asio::buffer(request), ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(options_.max_response);
    if (!ec) http::read(*socket_, buffer_, parser, ec);
    if (ec) {
      CloseSocket();
      throw LostAnswer("connection lost: " + ec.message());
    }
    auto& res = parser.get();
    HttpAnswer answer;
    answer.status = static_cast<int>(res.result_int());
    answer.reason = std::string(res.reason());
    answer.body = std::move(res.body());
    if (auto it = res.find(http::field::set_cookie); it != res.end()) {
      std::string_view v(it->value().data(), it->value().size());
      if (v.substr(0, 3) == "ID=") answer.cookie = std::string(v.substr(3));
    }
    // Only the connection ends here; the session and its streams stay, and the next Post connects
    // again.
    if (!res.keep_alive()) CloseSocket();
    return answer;
  }

  void Connect() {
    tcp::resolver resolver(ioc_);
    auto endpoints = resolver.resolve(options_.host, std::to_string(options_.port));
    socket_.emplace(ioc_);
    asio::connect(*socket_, endpoints);
    buffer_.clear();
  }

  // Errors are ignored because the peer may have closed already. Leftover bytes in the buffer
  // belong to the old connection and go with it.
  void CloseSocket() {
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
    socket_.reset();
    buffer_.clear();
  }

  ClientOptions options_;
  std::mutex mutex_;
  std::mt19937 rng_;
  asio::io_context ioc_;
  // Declared after ioc_ so that it is destroyed first; a socket must not outlive its io_context.
  std::optional<tcp::socket> socket_;
  beast::flat_buffer buffer_;

  std::string session_id_;
  std::string client_hello_, server_hello_, client_key_, server_key_;
  std::optional<StreamCipher> tx_, rx_;
  int counter_ = 0;
  bool rsa_ = false;
  bool start_done_ = false;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;

Value Client::Call(const std::string& function, Record params) {
  std::vector<Value> results = impl_->CallAll({Value::FunctionCall(function, std::move(params))});
  if (results.size() != 1) throw ClientError(0, "expected one result");
  Value& result = results.front();
  // CallAll hands error values back as ordinary results; only this single-call form turns one into
  // an exception.
  if (result.type() == ValueType::kException) {
    throw RemoteError(result.ErrorMessage(), result.ErrorCode());
  }
  // result is a reference, so without the move the value would be copied.
  return std::move(result);
}

std::vector<Value> Client::CallAll(const std::vector<Value>& calls) {
  return impl_->CallAll(calls);
}

void Client::Disconnect() { impl_->Disconnect(); }
std::string Client::session_id() const { return impl_->session_id(); }

}  // namespace halvex::platform::remote_call
