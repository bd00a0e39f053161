// The server over loopback: sessions, limits of bad input, our client against our server,
// pause, continue and stop, and the connection events.
#include "platform/remote_call/server.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <future>
#include <memory>
#include <thread>

#include "platform/remote_call/client.h"
#include "platform/remote_call/compression.h"
#include "platform/remote_call/value_reader.h"
#include "platform/remote_call/value_writer.h"
#include "tests/fixtures/remote_call_peer.h"
#include "tests/remote_call/test_functions.h"

namespace halvex::testing {
namespace {

using rc::Value;
using namespace std::chrono_literals;

// The server, ClientFor and each TestPeer are given these same bytes. A client with another key
// fails with status 417, as ClientGetsErrorsOfTheCall shows.
const std::string kKey = "Secure-\xCA\xEB\xFE\xF7";  // windows-1251 bytes, as the service passes

// A function that waits until the test lets it finish.
struct Gate {
  std::promise<void> open;
  // Initialised from open, so it must stay declared after it. get_future may be called once per
  // promise; the shared future lets several calls wait on the one gate.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> entered{0};
  // The function keeps a pointer to this Gate, so the Gate must outlive each call that runs it.
  // The tests open the gate and collect the call's result before the Gate goes out of scope.
  rc::RemoteFunction Function() {
    return [this](const rc::CallContext&, const rc::Record&) {
      // Counted before the wait, so once WaitEntered returns without a failure the call is known
      // to be inside the function and held there.
      ++entered;
      opened.wait();
      return Value::Integer(1);
    };
  }
  // Polls for up to 5 s (500 times 10 ms). A failed ASSERT_GE returns from this helper only; the
  // test that called it runs on.
  void WaitEntered(int n = 1) {
    for (int i = 0; i < 500 && entered < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(entered.load(), n);
  }
};

class ServerTest : public ::testing::Test {
 protected:
  // max_body bounds the request as received, max_inflated the data after decompression. Tests
  // lower one of them to reach a limit with small input.
  void StartServer(rc::FunctionRegistry functions, size_t max_body = 64u << 20,
                   size_t max_inflated = 64u << 20) {
    rc::ServerOptions options;
    options.address = "127.0.0.1";
    options.threads = 4;
    options.max_body = max_body;
    options.module.secure_key = kKey;
    options.module.max_inflated = max_inflated;
    options.clock = clock_;
    // The callbacks hold this pointer and write to events_, so the server must be gone before the
    // fixture's members are.
    options.events.client_connected = [this](const rc::PeerInfo& p) {
      Event("connected " + p.address);
    };
    options.events.client_disconnected = [this](const rc::PeerInfo& p) {
      Event("disconnected " + p.address);
    };
    options.events.invalid_request = [this](const rc::PeerInfo& p) {
      Event("invalid " + p.address);
    };
    // The port is left out of the text, so tests can look for and count the plain strings
    // "listening" and "not listening".
    options.events.listen_started = [this](uint16_t) { Event("listening"); };
    options.events.listen_stopped = [this](uint16_t) { Event("not listening"); };
    server_ = std::make_unique<rc::Server>(options, std::move(functions));
    server_->Start();
  }

  // Needs a started server, since it reads the port from server_. An rsa_key of 0 means a set-up
  // without a client RSA key; other values are its size in bytes.
  rc::ClientOptions ClientFor(rc::CipherMode mode = rc::CipherMode::kBasic, bool compress = false,
                              int rsa_key = 0) {
    rc::ClientOptions o;
    o.port = server_->port();
    o.secure_key = kKey;
    o.mode = mode;
    o.compress = compress;
    o.rsa_key = rsa_key;
    return o;
  }

  void Event(const std::string& e) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(e);
  }
  // Returns a copy made under the lock, so the caller can search it while the server goes on
  // adding events.
  std::vector<std::string> Events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // Polls a fresh copy for up to 5 s, because an event may be logged later than the client sees
  // its effect. The whole log is searched, so an event from before the call counts too.
  bool WaitForEvent(const std::string& e) {
    for (int i = 0; i < 500; ++i) {
      auto all = Events();
      if (std::find(all.begin(), all.end(), e) != all.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The server goes first: stopping it still reports events into the members below.
  void TearDown() override { server_.reset(); }

  std::mutex events_mutex_;
  std::vector<std::string> events_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<rc::Server> server_;
};

// Builds the "data" parameter with RequestID running from 1 to rows, which is why the intake
// functions are expected to answer with 1..rows. The last digit of CardNumber is i % 10: row 1
// gives "123456789011", row 10 ends in 0. The three string fields are filled through different
// constructors (8-bit, wide, text), so each kind crosses the wire. With rows of 0 the data set
// still has its fields.
rc::Record DataParam(int rows) {
  rc::DataSet ds;
  for (const char* f : {"RequestID", "ClientID", "ClientType"}) ds.AddField({f, "I", 0, false});
  for (const char* f : {"CardNumber", "Comment", "DateCreate"}) ds.AddField({f, "S", 0, false});
  for (int i = 1; i <= rows; ++i) {
    ds.AddRow({Value::Integer(i), Value::Integer(5000 + i), Value::Integer(i % 3),
               Value::String8FromUtf8("12345678901" + std::to_string(i % 10)),
               Value::WideFromUtf8("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
               Value::Text("2024-03-05 10:15:00")});
  }
  rc::Record params;
  params.Set("data", Value::FromDataSet(std::move(ds)));
  return params;
}

// The clock moves 59 s twice, 118 s in all, and the session lives because the call in between
// restarted the count. A gap of exactly 60 s then ends it, so the limit itself already counts as
// expired.
TEST_F(ServerTest, SessionExpiresAfterSixtySecondsWithoutRequests) {
  StartServer(IntakeFunctions());
  TestPeer peer(server_->port(), kKey);
  peer.SetUp();
  EXPECT_EQ(peer.Call(LostCardCall(1)), "AR=1;I=1;");
  clock_->Advance(59s);  // each request restarts the 60 s
  EXPECT_EQ(peer.Call(LostCardCall(2)), "AR=2;I=1;I=2;");
  clock_->Advance(59s);
  EXPECT_EQ(peer.Call(LostCardCall(1)), "AR=1;I=1;");
  clock_->Advance(60s);
  auto gone = peer.Send(LostCardCall(1));
  EXPECT_EQ(gone.head, "HTTP/1.1 410 Session not found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ServerTest, SessionIsNotVisibleFromAnotherAddress) {
  StartServer(IntakeFunctions());
  TestPeer peer(server_->port(), kKey);
  peer.SetUp();
  RawConnection elsewhere(server_->port(), "127.0.0.2");
  // The session id is right and only the address differs. A plain call and both set-up actions
  // must each be refused, with the same answer as for an expired session.
  for (const char* query : {"?ID=", "?ACTION=START&ID=", "?ACTION=HELLO&ID="}) {
    elsewhere.Send(PostRequest("/halvex_receiver" + std::string(query) + peer.session_id(),
                               "0123456789abcdef0123456789"));
    auto r = elsewhere.ReadResponse();
    EXPECT_EQ(r.status, 410) << query;
    EXPECT_EQ(r.reason, "Session not found") << query;
  }
  // The refused requests did not touch the session's streams.
  EXPECT_EQ(peer.Call(LostCardCall(1)), "AR=1;I=1;");
}

// The gate holds one call inside the server while the test sends a second request for the same
// session and runs a whole other session. StartServer gives the server 4 threads, so the held call
// leaves some free.
TEST_F(ServerTest, OneRequestAtATimePerSessionWhileSessionsRunInParallel) {
  Gate gate;
  rc::FunctionRegistry functions = IntakeFunctions();
  functions.Register("Wait", gate.Function());
  StartServer(functions);

  TestPeer slow(server_->port(), kKey);
  slow.SetUp();
  std::string slow_result;
  // Call blocks until the gate opens, so it needs its own thread. slow_result may be read only
  // after join.
  std::thread caller([&] { slow_result = slow.Call("FC=Wait;RE=0;"); });
  gate.WaitEntered();

  // The same session, while its call runs: refused, and its streams are not touched.
  RawConnection again(server_->port());
  again.Send(PostRequest("/halvex_receiver?ID=" + slow.session_id(), "0123456789abcdef"));
  auto locked = again.ReadResponse();
  // The status is the same 410 as for a missing session; only the reason text tells the two apart.
  EXPECT_EQ(locked.status, 410);
  EXPECT_EQ(locked.reason, "Session locked");

  // Another session is served meanwhile.
  TestPeer other(server_->port(), kKey);
  other.SetUp();
  EXPECT_EQ(other.Call(LostCardCall(2)), "AR=2;I=1;I=2;");
  EXPECT_EQ(server_->running_calls(), 1);

  // Must come before join: the caller thread cannot end until the held function returns.
  gate.open.set_value();
  caller.join();
  EXPECT_EQ(slow_result, "I=1;");
  EXPECT_EQ(slow.Call(LostCardCall(1)), "AR=1;I=1;");
}

// Bad input on an established session: each gets the protocol's answer, never a crash, and
// the bounds hold however large the declared sizes are.
TEST_F(ServerTest, BadInputOnASession) {
  // The limit on inflated data is lowered to 1 MiB, so the 8 MiB bomb below goes over it while its
  // compressed form stays far under the 64 MiB body limit.
  StartServer(IntakeFunctions(), 64u << 20, 1u << 20);
  std::string deep;
  // Each "AR=1;" opens an array whose single element is the next one, giving 100000 levels in
  // 500000 bytes. The reader has to stop at a depth limit instead of following them all.
  for (int i = 0; i < 100000; ++i) deep += "AR=1;";
  std::string bomb = rc::ZlibCompress(std::string(8u << 20, 'A'));
  struct Case {
    const char* what;
    std::string payload;
    char separator;
    std::string key;  // "" for the next valid key, "bad" for a wrong checksum
    int status;
    // Errors with a code are written as "#code:text", others as the text alone. Positions count
    // from 1: in the "unknown type" case 36 characters come before ZZ, so the error says 37. Only
    // the start is compared, so a message may go on after it.
    std::string error_prefix;  // of the error value in a 200 answer
  } cases[] = {
      {"wrong control key", LostCardCall(1), '\r', "bad", 409, ""},
      {"wrong separator", LostCardCall(1), ';', "", 409, ""},
      {"corrupt zlib", "x\xda\x01\x02\x03garbage", '\0', "", 409, ""},
      {"zip bomb", bomb, '\0', "", 409, ""},
      {"unknown type", "FC=ReceiveLostCardRequest;RE=1;data:ZZ=;", '\r', "", 200,
       "#-32700:Unknown object type specifier at 37: ZZ"},
      {"more rows than the body holds",
       "FC=ReceiveLostCardRequest;RE=1;data:DS=1;RequestID:I,0,F;ROWS=2000000000;AR=1;I=1;", '\r',
       "", 200, "#-32700:Count 2000000000 larger than the data"},
      {"huge length", "FC=f;RE=1;a:T=99999999999\"x\";", '\r', "", 200,
       "#-32700:Length larger than the data"},
      {"deep nesting", "FC=f;RE=1;a:" + deep, '\r', "", 200, "#-32700:Values nested too deeply"},
      {"truncated", "FC=ReceiveLostCardRequest;RE=1;data:DS=0;ROWS=1;AR=1;I=1", '\r', "", 200,
       "#-32700:Unexpected end of data"},
      {"unreadable row",
       "FC=ReceiveLostCardRequest;RE=1;data:DS=1;RequestID:I,0,F;ROWS=1;"
       "AR=1;T=3\"abc\";",
       '\r', "", 200, "Field 'RequestID': 'abc' is not a valid integer value."},
      {"no data", "FC=ReceiveLostCardRequest;RE=0;", '\r', "", 200, "Field 'data' not found."},
      {"data of the wrong kind", "FC=ReceiveLostCardRequest;RE=1;data:I=1;", '\r', "", 200,
       "Can not convert Integer to DataSet."},
      {"unknown function", "FC=Nope;RE=0;", '\r', "", 200, "#-32601:Function 'Nope' not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each case keeps a refused request from affecting the next case.
    TestPeer peer(server_->port(), kKey);
    peer.SetUp();
    std::string key = c.key == "bad" ? "000331415" : peer.NextKey();
    auto r = peer.Send(c.payload, c.separator, key);
    EXPECT_EQ(r.status, c.status) << r.head;
    if (c.status != 200) {
      EXPECT_EQ(r.body, "");
      continue;
    }
    // Guards the subtractions below: the sizes are unsigned, so a body shorter than the key would
    // wrap around to a huge length.
    ASSERT_GT(r.body.size(), key.size());
    // A 200 answer ends with the control key the request carried. It is cut off before the value
    // is read.
    EXPECT_EQ(r.body.substr(r.body.size() - key.size()), key);
    rc::ValueReader reader(std::string_view(r.body).substr(0, r.body.size() - key.size()));
    Value error = reader.Read();
    ASSERT_EQ(error.type(), rc::ValueType::kException);
    EXPECT_EQ(error.raw_bytes().substr(0, c.error_prefix.size()), c.error_prefix);
    // An error value leaves both streams in step: the session goes on.
    EXPECT_EQ(peer.Call(LostCardCall(1)), "AR=1;I=1;");
  }
}

// Requests that are not for this service get no HTTP answer at all: the connection closes without
// a byte sent. The path is compared with regard to case.
TEST_F(ServerTest, HttpThatIsNotOursClosesTheConnection) {
  StartServer(IntakeFunctions(), 1u << 20);
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"another path", PostRequest("/other_module?ID=NEW", "FC=x;RE=0;")},
      {"path differing in case", PostRequest("/HALVEX_RECEIVER?ID=NEW", "FC=x;RE=0;")},
      {"not HTTP", "HELLO WORLD\r\n\r\n"},
      {"huge header",
       "POST /halvex_receiver HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server_->port());
    conn.Send(c.request);
    bool closed = false;
    EXPECT_EQ(conn.ReadUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  // Polled because the server reports these in its own time, possibly after the client has seen
  // the connection close.
  EXPECT_TRUE(WaitForEvent("invalid 127.0.0.1"));
  EXPECT_TRUE(WaitForEvent("connected 127.0.0.1"));
  EXPECT_TRUE(WaitForEvent("disconnected 127.0.0.1"));
}

TEST_F(ServerTest, ConnectionCloseAndChunkedBodies) {
  StartServer(IntakeFunctions());
  RawConnection conn(server_->port());
  // The body is one chunk of 4 bytes, "FC=x", ended by the chunk of size 0. The server has to
  // decode this to find the end of the request. Asking for a new session without the encryption
  // set-up then gives 412.
  conn.Send(
      "POST /halvex_receiver?ID=NEW HTTP/1.1\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\nFC=x\r\n0\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(conn.ReadUntilClosed(&closed),
            "HTTP/1.0 412 Encryption required.\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(closed);
}

struct ClientCase {
  rc::CipherMode mode;
  bool compress;
  // At least 1, since CallsCarryRowsAndResults looks at the first element of the result. The case
  // of no rows is tested there separately.
  int rows;
  int rsa_key = 0;  // bytes of the client's RSA key: HELOB (basic) or HELOI (ISAAC)
};

class ClientServerTest : public ServerTest, public ::testing::WithParamInterface<ClientCase> {};

// One client makes eight calls in a single test, so cipher or compression state that drifted
// between the two sides would show up as a failed later call.
TEST_P(ClientServerTest, CallsCarryRowsAndResults) {
  rc::FunctionRegistry functions = IntakeFunctions();
  // Sends the three string fields of each row back as one text, which shows that the server read
  // them correctly and that non-ASCII text survives both directions.
  functions.Register("Comments", [](const rc::CallContext&, const rc::Record& params) {
    const rc::DataSet& data = params.Get("data").AsDataSet();
    std::vector<Value> out;
    for (size_t i = 0; i < data.row_count(); ++i) {
      auto row = data.row(i);
      out.push_back(Value::Text(row.Text("CardNumber") + "|" + row.Text("Comment") + "|" +
                                row.Text("DateCreate")));
    }
    return Value::FromArray(std::move(out));
  });
  StartServer(functions);
  const ClientCase& c = GetParam();
  rc::Client client(ClientFor(c.mode, c.compress, c.rsa_key));
  std::vector<int32_t> ids;
  for (int i = 1; i <= c.rows; ++i) ids.push_back(i);
  for (int round = 0; round < 3; ++round) {  // the streams run on across calls
    EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(c.rows)), Value::IntegerArray(ids));
    // The function name is sent in lower case here and must still be found.
    EXPECT_EQ(client.Call("receivechangeholderrequest", DataParam(c.rows)),
              Value::IntegerArray(ids));
  }
  Value comments = client.Call("Comments", DataParam(c.rows));
  ASSERT_EQ(comments.AsArray().size(), static_cast<size_t>(c.rows));
  EXPECT_EQ(comments.AsArray()[0].AsText(),
            "123456789011|\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|2024-03-05 10:15:00");
  // An empty data set is a valid call and gives an empty array, not an error.
  EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(0)), Value::IntegerArray({}));
}

// PKCS#1 v1.5 padding takes 11 bytes of each RSA block, so a 64-byte key carries up to 53 bytes
// per block and a 16-byte key only 5. The small key therefore tests a set-up spread over several
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClientServerTest,
    ::testing::Values(ClientCase{rc::CipherMode::kBasic, false, 1},
                      ClientCase{rc::CipherMode::kBasic, true, 100},
                      ClientCase{rc::CipherMode::kIsaac, false, 100},
                      ClientCase{rc::CipherMode::kIsaac, true, 3},
                      // The web side's largest calls pass the default limits.
                      ClientCase{rc::CipherMode::kBasic, false, 1000},
                      // 512-bit and 128-bit keys of the client (one RSA block, and six).
                      ClientCase{rc::CipherMode::kBasic, false, 3, 64},
                      ClientCase{rc::CipherMode::kBasic, true, 100, 16},
                      ClientCase{rc::CipherMode::kIsaac, false, 3, 16},
                      ClientCase{rc::CipherMode::kIsaac, true, 100, 64}));

TEST_F(ServerTest, ClientGetsErrorsOfTheCall) {
  rc::FunctionRegistry functions = IntakeFunctions();
  // The return type has to be written out: the body only throws, so it would otherwise be deduced
  // as void.
  functions.Register("Fails", [](const rc::CallContext&, const rc::Record&) -> Value {
    throw rc::RemoteError("not today", 17);
  });
  StartServer(functions);
  rc::Client client(ClientFor());
  // The code from the "#code:" form of an error. An error without one, such as the missing field,
  // arrives as 0.
  struct Case {
    const char* function;
    int code;
    const char* message;
  } cases[] = {
      {"NoSuchFunction", -32601, "Function 'NoSuchFunction' not found."},
      {"Fails", 17, "not today"},
      {"ReceiveLostCardRequest", 0, "Field 'data' not found."},
  };
  for (const auto& c : cases) {
    try {
      client.Call(c.function, {});
      ADD_FAILURE() << c.function;
    } catch (const rc::RemoteError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The same client after three failed calls: an error of the call does not end its session.
  EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(1)), Value::IntegerArray({1}));

  rc::ClientOptions wrong = ClientFor();
  wrong.secure_key = "Not-The-Right-Key";
  rc::Client stranger(wrong);
  // A wrong key shows up as a ClientError with an HTTP status, not as a RemoteError, which carries
  // the errors of a call that reached the server's functions.
  try {
    stranger.Call("ReceiveLostCardRequest", DataParam(1));
    ADD_FAILURE();
  } catch (const rc::ClientError& e) {
    EXPECT_EQ(e.status(), 417);
  }
}

// The recoveries of the peer's client, without and with an RSA key (a new key pair for the
// new set-up; the reposted call keyed with the ServerKey alone).
TEST_F(ServerTest, ClientStartsOverWhenItsSessionExpired) {
  StartServer(IntakeFunctions());
  for (int rsa_key : {0, 16}) {
    SCOPED_TRACE(rsa_key);
    rc::Client client(ClientFor(rc::CipherMode::kBasic, false, rsa_key));
    EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(1)), Value::IntegerArray({1}));
    std::string first = client.session_id();
    // One second past the 60 s limit, so the next call meets a session that is gone. The client
    // must set up a new one and repeat the call inside Call; the caller sees only the result, and
    // the changed session id gives it away.
    clock_->Advance(61s);
    EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(2)), Value::IntegerArray({1, 2}));
    EXPECT_NE(client.session_id(), first);
    client.Disconnect();  // a new connection continues the same session
    EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(1)), Value::IntegerArray({1}));
  }
}

TEST_F(ServerTest, ClientRepostsWithResetWhenARequestIsLost) {
  // Atomic because the function runs on the server's threads while the test reads it here. It is
  // captured by reference, so it must outlive the calls.
  std::atomic<int> runs{0};
  rc::FunctionRegistry functions;
  functions.Register("Count", [&](const rc::CallContext&, const rc::Record& p) {
    ++runs;
    return Value::Integer(p.Get("n").AsInt32());
  });
  StartServer(functions);
  for (int rsa_key : {0, 16}) {
    SCOPED_TRACE(rsa_key);
    runs = 0;
    // Requests: 1 HELLO, 2 START, 3 the first call, 4 the second call (lost on the way).
    LossyRelay relay(server_->port(), 4);
    rc::ClientOptions o = ClientFor(rc::CipherMode::kIsaac, false, rsa_key);
    // The client has to go through the relay from its first request, or the numbering above would
    // not hold.
    o.port = relay.port();
    rc::Client client(o);
    for (int n = 1; n <= 3; ++n) {
      rc::Record params;
      params.Set("n", Value::Integer(n));
      EXPECT_EQ(client.Call("Count", params), Value::Integer(n));
    }
    EXPECT_EQ(runs, 3);  // the lost request never ran; its repost did, once
    // HELLO, START, call 1, call 2 (lost), its repost, call 3. A count of 6 also shows that the
    // client kept its session: a new set-up would have added requests.
    EXPECT_EQ(relay.requests_seen(), 6);
  }
}

TEST_F(ServerTest, PauseStopsListeningWhileARunningCallFinishes) {
  Gate gate;
  rc::FunctionRegistry functions = IntakeFunctions();
  functions.Register("Wait", gate.Function());
  StartServer(functions);
  rc::Client client(ClientFor());
  // The other thread uses the client until call.get() returns; only then does the test call it
  // again from here.
  auto call = std::async(std::launch::async, [&] { return client.Call("Wait", {}); });
  gate.WaitEntered();
  server_->Pause();
  EXPECT_FALSE(server_->listening());
  // The constructor connects, so a refused connection throws there. port() still gives the number
  // while the server is paused.
  EXPECT_THROW(RawConnection refused(server_->port()), std::runtime_error);
  gate.open.set_value();
  EXPECT_EQ(call.get(), Value::Integer(1));
  // The open connection is still served while paused.
  EXPECT_EQ(client.Call("ReceiveLostCardRequest", DataParam(1)), Value::IntegerArray({1}));
  server_->Continue();
  rc::Client later(ClientFor());
  EXPECT_EQ(later.Call("ReceiveLostCardRequest", DataParam(2)), Value::IntegerArray({1, 2}));
  auto events = Events();
  // One from Start and one from Continue; the single "not listening" is from Pause. The log is
  // read without polling, so these events must be in it by now.
  EXPECT_EQ(std::count(events.begin(), events.end(), "listening"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "not listening"), 1);
}

TEST_F(ServerTest, StopWaitsForTheRunningCall) {
  Gate gate;
  rc::FunctionRegistry functions = IntakeFunctions();
  functions.Register("Wait", gate.Function());
  StartServer(functions);
  // Leaves an open connection with no call running. Stop must not wait for it, only for the held
  // call.
  rc::Client idle(ClientFor());
  EXPECT_EQ(idle.Call("ReceiveLostCardRequest", DataParam(1)), Value::IntegerArray({1}));
  rc::Client client(ClientFor());
  auto call = std::async(std::launch::async, [&] { return client.Call("Wait", {}); });
  gate.WaitEntered();
  // On its own thread because Stop blocks until the held call ends, and this thread has to open
  // the gate.
  auto stop = std::async(std::launch::async, [&] { server_->Stop(); });
  // A timeout is the expected result: after 300 ms Stop is still waiting. The gate must be opened
  // before stop.get(), or neither would finish.
  EXPECT_EQ(stop.wait_for(300ms), std::future_status::timeout);
  gate.open.set_value();
  // The held call still delivers its answer although Stop began before it finished.
  EXPECT_EQ(call.get(), Value::Integer(1));
  stop.get();
  EXPECT_EQ(server_->running_calls(), 0);
  EXPECT_THROW(RawConnection refused(server_->port()), std::runtime_error);
}

TEST_F(ServerTest, StartOnAPortInUseFails) {
  StartServer(IntakeFunctions());
  rc::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = server_->port();
  rc::Server second(options, IntakeFunctions());
  // The port is taken when the server starts, not when it is constructed, so the failure comes
  // from Start.
  EXPECT_THROW(second.Start(), boost::system::system_error);
}

}  // namespace
}  // namespace halvex::testing
