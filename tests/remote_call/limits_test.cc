// What keeps one client from holding the server: bodies refused or answered before they are
// read, one budget for the bodies of all connections, time-outs for slow and silent clients,
// the cap on open connections; and listening on IPv6 as well as IPv4.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "platform/remote_call/client.h"
#include "platform/remote_call/server.h"
#include "tests/fixtures/remote_call_peer.h"
#include "tests/remote_call/test_functions.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;
using rc::Value;

const std::string kKey = "limits-secure-key";
const std::string kRefused =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string Head(const std::string& target, size_t content_length,
                 const std::string& extra_headers = "") {
  return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(content_length) +
         "\r\n" + extra_headers + "\r\n";
}

class LimitsTest : public ::testing::Test {
 protected:
  // Starts a server on loopback with the limits `tune` sets.
  void StartServer(const std::function<void(rc::ServerOptions&)>& tune = {},
                   rc::FunctionRegistry functions = IntakeFunctions()) {
    rc::ServerOptions options;
    options.address = "127.0.0.1";
    options.threads = 4;
    options.module.secure_key = kKey;
    options.events.client_connected = [this](const rc::PeerInfo& p) {
      Event("connected " + p.address);
    };
    if (tune) tune(options);
    server_ = std::make_unique<rc::Server>(options, std::move(functions));
    server_->Start();
  }

  rc::ClientOptions ClientFor(const std::string& host = "127.0.0.1") {
    rc::ClientOptions o;
    o.host = host;
    o.port = server_->port();
    o.secure_key = kKey;
    return o;
  }

  std::unique_ptr<TestPeer> NewPeer() {
    auto peer = std::make_unique<TestPeer>(server_->port(), kKey);
    peer->SetUp();
    return peer;
  }

  // Waits until the server holds `n` connections.
  bool WaitForConnections(int n) {
    for (int i = 0; i < 500 && server_->open_connections() != n; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return server_->open_connections() == n;
  }

  void Event(const std::string& e) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(e);
  }
  bool HasEvent(const std::string& e) {
    std::lock_guard lock(events_mutex_);
    return std::find(events_.begin(), events_.end(), e) != events_.end();
  }

  void TearDown() override { server_.reset(); }

  std::mutex events_mutex_;
  std::vector<std::string> events_;
  std::unique_ptr<rc::Server> server_;
};

void ExpectRefusedAndClosed(RawConnection& conn) {
  bool closed = false;
  EXPECT_EQ(conn.ReadUntilClosed(&closed), kRefused);
  EXPECT_TRUE(closed);
}

// A body over its limit is refused from its head alone: "413" while the client has sent no
// byte of it, then the connection closes. Key set-ups, which anybody may send, have a smaller
// limit than calls; a body of exactly the limit is served.
TEST_F(LimitsTest, ABodyOverItsLimitIsRefusedBeforeItIsRead) {
  StartServer([](rc::ServerOptions& o) {
    o.max_body = 64u << 10;
    o.max_key_set_up_body = 1024;
  });
  auto peer = NewPeer();
  const std::string call = "/halvex_receiver?ID=" + peer->session_id();
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"call", Head(call, (64u << 10) + 1)},
      {"HELLO", Head("/halvex_receiver?ACTION=HELLO&ID=NEW", 1025)},
      {"HELOB", Head("/halvex_receiver?ACTION=HELOB&ID=NEW", 1025)},
      {"HELOI on a session", Head("/halvex_receiver?ACTION=HELOI&ID=" + peer->session_id(), 1025)},
      {"call from an HTTP/1.0 client",
       "POST " + call + " HTTP/1.0\r\nContent-Length: 100000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server_->port());
    conn.Send(c.head);
    bool closed = false;
    std::string answer = conn.ReadUntilClosed(&closed);
    if (std::string(c.what).find("1.0") != std::string::npos) {
      EXPECT_EQ(answer,
                "HTTP/1.0 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      EXPECT_EQ(answer, kRefused);
    }
    EXPECT_TRUE(closed);
  }

  // Chunks past the limit: refused when the limit is passed.
  RawConnection chunked(server_->port());
  chunked.Send("POST " + call + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (int i = 0; i < 3; ++i) chunked.Send("8000\r\n" + std::string(0x8000, 'x') + "\r\n");
  ExpectRefusedAndClosed(chunked);

  // Exactly at the limit, on the session the refusals left alone.
  std::string key = peer->NextKey();
  std::string payload((64u << 10) - 1 - key.size(), 'x');
  auto r = peer->Send(payload, '\r', key);
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(peer->Call(LostCardCall(2)), "AR=2;I=1;I=2;");
}

// The bodies of all connections share one budget: while one body holds most of it, another
// that does not fit is refused from its head; once the first is done, it fits again.
TEST_F(LimitsTest, BodiesInFlightShareOneBudget) {
  StartServer([](rc::ServerOptions& o) {
    o.max_body = 64u << 10;
    o.max_bodies_in_flight = 96u << 10;
  });
  auto holder = NewPeer();
  std::string key = holder->NextKey();
  const std::string held =
      holder->Prepare(std::string((64u << 10) - 1 - key.size(), 'x'), '\r', key);
  holder->connection().Send(held.substr(0, held.size() / 2));

  // A call of 48 kB on a session of its own: refused while the held body is in, served after.
  auto second_body = [](TestPeer& peer) {
    std::string k = peer.NextKey();
    return peer.Send(std::string((48u << 10) - 1 - k.size(), 'x'), '\r', k);
  };
  // Nothing tells when the server has taken the held head in; a refusal is what shows it.
  bool refused = false;
  for (int attempt = 0; attempt < 200 && !refused; ++attempt) {
    auto probe = NewPeer();
    auto answer = second_body(*probe);
    refused = answer.status == 413;
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);

  holder->connection().Send(held.substr(held.size() / 2));
  EXPECT_EQ(holder->Receive().status, 200);
  auto later = NewPeer();
  EXPECT_EQ(second_body(*later).status, 200);
}

// A request whose head shows it can come to nothing gets its answer without its body being
// read: a call on a session that is unknown, opened by a refused key set-up, or without START;
// a call that opens no session; another content type. The body is then read past, not kept,
// and the connection goes on.
TEST_F(LimitsTest, HeadsAreAnsweredBeforeTheirBodiesWhenTheBodyCannotMatter) {
  StartServer();
  // A session whose HELLO was refused (another secure key): known, but without keys.
  TestPeer stranger(server_->port(), "another key");
  ASSERT_EQ(stranger.Hello().status, 417);
  TestPeer halfway(server_->port(), kKey);
  ASSERT_EQ(halfway.Hello().status, 200);
  auto ready = NewPeer();
  const std::string unknown(32, 'A');
  struct Case {
    const char* what;
    std::string head;
    std::string status_line;
  } cases[] = {
      {"unknown session", Head("/halvex_receiver?ID=" + unknown, 5000),
       "HTTP/1.1 410 Session not found"},
      {"a call that would open a session", Head("/halvex_receiver?ID=NEW", 5000),
       "HTTP/1.1 412 Encryption required."},
      {"START on a session without HELLO",
       Head("/halvex_receiver?ACTION=START&ID=" + stranger.session_id(), 5000),
       "HTTP/1.1 410 Session not initialized."},
      {"a call before START", Head("/halvex_receiver?ID=" + halfway.session_id(), 5000),
       "HTTP/1.1 412 Encryption required."},
      {"RESET before START",
       Head("/halvex_receiver?ID=" + halfway.session_id() + "&ACTION=RESET", 5000),
       "HTTP/1.1 417 Encryption error."},
      {"HELLO on an unknown session", Head("/halvex_receiver?ACTION=HELOB&ID=" + unknown, 500),
       "HTTP/1.1 410 Session not found"},
      {"another content type",
       Head("/halvex_receiver?ID=" + ready->session_id(), 5000, "Content-Type: text/plain\r\n"),
       "HTTP/1.1 404 Data Format not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server_->port());
    conn.Send(c.head);
    auto answer = conn.ReadResponse();
    EXPECT_EQ(answer.head, c.status_line + "\r\nContent-Length: 0\r\n\r\n");
    // The body follows, and then another request on the same connection.
    size_t length = std::stoul(c.head.substr(c.head.find("Length: ") + 8));
    conn.Send(std::string(length, 'x') + PostRequest("/halvex_receiver?ACTION=HELLO&ID=NEW", ""));
    EXPECT_EQ(conn.ReadResponse().head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  }
  EXPECT_EQ(ready->Call(LostCardCall(1)), "AR=1;I=1;");
}

// A client that sends nothing, a head or a body too slowly, or idles too long after an answer,
// has its connection closed.
TEST_F(LimitsTest, SlowAndSilentClientsAreClosed) {
  StartServer([](rc::ServerOptions& o) {
    // Long enough for the set-up of the session below on a loaded machine.
    o.header_timeout = 1s;
    o.idle_timeout = 1s;
    o.body_timeout = 1s;
  });
  auto peer = NewPeer();
  RawConnection silent(server_->port());
  RawConnection slow_head(server_->port());
  slow_head.Send("POST /halvex_receiver?ID=NEW HTTP/1.1\r\nConte");
  RawConnection slow_body(server_->port());
  slow_body.Send(Head("/halvex_receiver?ID=" + peer->session_id(), 100) + "FC=");
  RawConnection idle(server_->port());
  idle.Send(PostRequest("/halvex_receiver?ACTION=HELLO&ID=NEW", ""));
  EXPECT_EQ(idle.ReadResponse().status, 200);
  struct Case {
    const char* what;
    RawConnection* conn;
  } cases[] = {{"silent", &silent},
               {"slow head", &slow_head},
               {"slow body", &slow_body},
               {"idle after an answer", &idle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    EXPECT_EQ(c.conn->ReadUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
}

// With the cap's worth of connections open, idle ones and slow heads, a new client still gets
// its call through: the connection that has waited longest for a request is closed for it.
TEST_F(LimitsTest, PastTheCapTheConnectionWaitingLongestMakesRoom) {
  StartServer([](rc::ServerOptions& o) { o.max_connections = 6; });
  ASSERT_EQ(server_->connection_cap(), 6);
  auto oldest = NewPeer();
  EXPECT_EQ(oldest->Call(LostCardCall(1)), "AR=1;I=1;");
  auto idle = NewPeer();
  EXPECT_EQ(idle->Call(LostCardCall(1)), "AR=1;I=1;");
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    slow.back()->Send("POST /halvex_receiver?ID=NEW HTTP/1.1\r\nCon");
  }
  ASSERT_TRUE(WaitForConnections(6));

  rc::Client client(ClientFor());
  rc::Record params;
  params.Set("data", Value::FromDataSet(rc::DataSet()));
  EXPECT_EQ(client.Call("ReceiveLostCardRequest", params), Value::IntegerArray({}));

  bool closed = false;
  EXPECT_EQ(oldest->connection().ReadUntilClosed(&closed), "");
  EXPECT_TRUE(closed) << "the connection idle longest was not closed";
  EXPECT_EQ(idle->Call(LostCardCall(2)), "AR=2;I=1;I=2;");
  slow.back()->Send("tent-Length: 0\r\n\r\n");
  EXPECT_EQ(slow.back()->ReadResponse().status, 412);
}

// When every connection runs a call, none can make room: a new connection is closed at once
// instead of waiting unanswered.
TEST_F(LimitsTest, PastTheCapWithEveryConnectionBusyANewOneIsClosed) {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> entered{0};
  rc::FunctionRegistry functions = IntakeFunctions();
  functions.Register("Wait", [&](const rc::CallContext&, const rc::Record&) {
    ++entered;
    opened.wait();
    return Value::Integer(1);
  });
  StartServer([](rc::ServerOptions& o) { o.max_connections = 2; }, functions);
  std::vector<std::unique_ptr<TestPeer>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(NewPeer());
    busy.back()->connection().Send(busy.back()->Prepare("FC=Wait;RE=0;"));
  }
  for (int i = 0; i < 500 && entered < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(entered, 2);

  RawConnection turned_away(server_->port());
  bool closed = false;
  EXPECT_EQ(turned_away.ReadUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
  open.set_value();
  for (auto& peer : busy) EXPECT_EQ(peer->Receive().status, 200);
}

// Without an address the server listens on every local address, IPv6 and IPv4; clients of
// either are reported by their own address.
TEST_F(LimitsTest, ServesClientsOnIpv6AndIpv4) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  StartServer([](rc::ServerOptions& o) { o.address.clear(); });
  for (const char* host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    rc::Client client(ClientFor(host));
    rc::Record params;
    params.Set("data", Value::FromDataSet(rc::DataSet()));
    EXPECT_EQ(client.Call("ReceiveLostCardRequest", params), Value::IntegerArray({}));
    EXPECT_TRUE(HasEvent(std::string("connected ") + host));
  }
}

}  // namespace
}  // namespace halvex::testing
