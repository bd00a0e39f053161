// Replays every recorded client stream against our server, with the recorded random values
// injected, and compares our answers with the recorded ones byte for byte.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <memory>

#include "platform/remote_call/server.h"
#include "platform/remote_call/value_reader.h"
#include "tests/fixtures/remote_call_peer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/remote_call/test_functions.h"

namespace halvex::testing {
namespace {

using boost::property_tree::ptree;

const std::string kVectors = std::string(HALVEX_SOURCE_DIR) + "/tests/remote_call/vectors/";

struct Exchange {
  std::string kind;
  std::string request;   // head + body
  std::string response;  // head + body; empty when the server sent nothing
  bool answered = false;
  std::string session_id, server_hello, server_key, client_hello, client_key;
  std::vector<std::string> rsa_padding;  // per RSA block of a HELOB/HELOI answer
};

struct Connection {
  std::string name;
  std::vector<Exchange> exchanges;
};

std::vector<Connection> LoadScenario(const std::string& name) {
  ptree root;
  boost::property_tree::read_json(kVectors + name + ".json", root);
  std::vector<Connection> out;
  for (const auto& [_, c] : root.get_child("connections")) {
    Connection conn;
    conn.name = c.get<std::string>("connection");
    for (const auto& [__, e] : c.get_child("exchanges")) {
      Exchange x;
      x.kind = e.get<std::string>("kind");
      x.request = e.get<std::string>("request_head") + Unhex(e.get("request_body_hex", ""));
      auto head = e.get_optional<std::string>("response_head");
      // property_tree reads a JSON null as the text "null".
      x.answered = head.has_value() && !head->empty() && *head != "null";
      if (x.answered) x.response = *head + Unhex(e.get("response_body_hex", ""));
      size_t cookie = x.response.find("Set-Cookie: ID=");
      if (cookie != std::string::npos) x.session_id = x.response.substr(cookie + 15, 32);
      x.server_hello = Unhex(e.get("server_hello_hex", ""));
      x.server_key = Unhex(e.get("server_key_hex", ""));
      x.client_hello = Unhex(e.get("client_hello_hex", ""));
      x.client_key = Unhex(e.get("client_key_hex", ""));
      if (auto padding = e.get_child_optional("rsa_padding_hex")) {
        for (const auto& [___, p] : *padding) x.rsa_padding.push_back(Unhex(p.data()));
      }
      conn.exchanges.push_back(std::move(x));
    }
    out.push_back(std::move(conn));
  }
  return out;
}

struct Scenario {
  const char* name;
  // Index (0-based, over the scenario's exchanges) of an answer that is ours to word and so
  // differs from the recording; -1 when every answer must match.
  int own_answer = -1;
  bool expires_before_fourth = false;
};

class ReplayTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReplayTest, AnswersMatchTheRecording) {
  const Scenario& scenario = GetParam();
  auto connections = LoadScenario(scenario.name);
  auto clock = std::make_shared<ManualClock>();
  auto random = std::make_shared<QueuedRandom>();
  for (const auto& c : connections) {
    for (const auto& x : c.exchanges) {
      if (!x.session_id.empty()) random->AddSessionId(x.session_id);
      if (x.kind == "hello" && !x.server_hello.empty()) random->AddServerHello(x.server_hello);
      for (const auto& padding : x.rsa_padding) random->AddPadding(padding);
      if (x.kind == "start" && !x.server_key.empty()) random->AddServerKey(x.server_key);
    }
  }
  rc::ServerOptions options;
  options.address = "127.0.0.1";
  options.threads = 2;
  options.module.secure_key = "Vector-Secure-Key-01";
  options.clock = clock;
  options.random = random;
  rc::Server server(options, IntakeFunctions());
  server.Start();

  // The keys of the session in use, to read an answer of ours that differs from the record.
  std::string client_hello, server_hello, client_key, server_key, start_answer;
  int index = 0;
  for (const auto& c : connections) {
    RawConnection conn(server.port());
    std::string received_all, expected_all;
    for (const auto& x : c.exchanges) {
      SCOPED_TRACE(c.name + " exchange " + std::to_string(index + 1));
      // The sessions of captures 09 and 26 expired during a 70 s pause before their fourth
      // exchange.
      clock->Advance(scenario.expires_before_fourth && index == 3 ? std::chrono::seconds(70)
                                                                  : std::chrono::seconds(1));
      if (x.kind == "hello" && !x.client_hello.empty()) {
        client_hello = x.client_hello;
        server_hello = x.server_hello;
      }
      conn.Send(x.request);
      if (!x.answered) {
        bool closed = false;
        EXPECT_EQ(Hex(conn.ReadUntilClosed(&closed)), "");
        EXPECT_TRUE(closed) << "a request for another path, or a key set-up with an RSA key "
                               "that cannot be used, closes the connection";
        ++index;
        continue;
      }
      auto response = conn.ReadResponse();
      std::string got = response.head + response.body;
      if (x.kind == "start") {
        client_key = x.client_key;
        server_key = x.server_key;
        start_answer = x.response.substr(x.response.find("\r\n\r\n") + 4);
      }
      if (index == scenario.own_answer) {
        // Our wording of the error: decrypt our answer and read it.
        ASSERT_EQ(response.status, 200);
        rc::StreamCipher rx(client_key + server_hello, rc::CipherMode::kBasic);
        std::string skip = start_answer;
        rx.Decrypt(skip);
        std::string body = response.body;
        rx.Decrypt(body);
        std::string key = "860396927";
        ASSERT_GE(body.size(), key.size());
        EXPECT_EQ(body.substr(body.size() - key.size()), key);
        rc::ValueReader reader(std::string_view(body).substr(0, body.size() - key.size()));
        rc::Value error = reader.Read();
        EXPECT_EQ(error.type(), rc::ValueType::kException);
        EXPECT_EQ(error.ErrorMessage(), "Field 'data' not found.");
      } else {
        EXPECT_EQ(Hex(got), Hex(x.response)) << "ours:\n" << got << "\nrecorded:\n" << x.response;
        received_all += got;
        expected_all += x.response;
      }
      ++index;
    }
    if (scenario.own_answer < 0) {
      // The recorded server stream of this connection, as one piece.
      std::string recorded = ReadFileBytes(kVectors + scenario.name + "." + c.name + ".s2c.bin");
      EXPECT_EQ(Hex(received_all), Hex(recorded));
    }
    if (std::string(scenario.name) == "18-http10") {
      bool closed = false;
      EXPECT_EQ(conn.ReadUntilClosed(&closed), "");
      EXPECT_TRUE(closed) << "an HTTP/1.0 request is answered and its connection closed";
    }
  }
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, ReplayTest,
    ::testing::Values(
        Scenario{"01-calls"},
        // The recorded peer failed with "Access violation" for a call without
        // "data"; our functions fail with the data set reader's message.
        Scenario{"02-no-data", 2}, Scenario{"03-no-encryption"}, Scenario{"04-wrong-secure-key"},
        Scenario{"05-compressed"}, Scenario{"06-isaac"}, Scenario{"07-unknown-function"},
        Scenario{"08-field-defs"}, Scenario{"09-session-expired", -1, true},
        Scenario{"10-widestring"}, Scenario{"11-utf8-text"}, Scenario{"12-wrong-path"},
        Scenario{"13-reset"}, Scenario{"14-bad-control-key"}, Scenario{"15-two-calls"},
        Scenario{"16-parse-error"}, Scenario{"17-corrupt-zlib"}, Scenario{"18-http10"},
        Scenario{"19-start-unknown-session"}, Scenario{"20-empty-bodies"},
        Scenario{"21-content-type"},
        // Key set-ups with the client's RSA key (HELOB, HELOI).
        Scenario{"22-rsa-calls"}, Scenario{"23-rsa-isaac-calls"}, Scenario{"24-rsa-compressed"},
        Scenario{"25-rsa-isaac-compressed"}, Scenario{"26-rsa-session-expired", -1, true},
        Scenario{"27-rsa-wrong-secure-key"}, Scenario{"28-rsa-isaac-wrong-secure-key"},
        Scenario{"29-rsa-small-key"}, Scenario{"30-rsa-reset"}, Scenario{"31-rsa-bad-public-key"},
        Scenario{"32-rsa-odd-keys"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return "S" + name;
    });

// The recorded peer's own wording for the call without "data" replays exactly when our
// function fails with the same text: only the function's message differs, not the protocol.
TEST(ReplayTest, MissingDataWithThePeersWordingMatchesExactly) {
  auto connections = LoadScenario("02-no-data");
  auto random = std::make_shared<QueuedRandom>();
  for (const auto& x : connections[0].exchanges) {
    if (!x.session_id.empty()) random->AddSessionId(x.session_id);
    if (x.kind == "hello") random->AddServerHello(x.server_hello);
    if (x.kind == "start") random->AddServerKey(x.server_key);
  }
  rc::FunctionRegistry functions;
  functions.Register("ReceiveLostCardRequest", [](const rc::CallContext&, const rc::Record& p) {
    if (!p.Find("data")) throw std::runtime_error("Access violation");
    return rc::Value::FromArray({});
  });
  rc::ServerOptions options;
  options.address = "127.0.0.1";
  options.threads = 1;
  options.module.secure_key = "Vector-Secure-Key-01";
  options.random = random;
  rc::Server server(options, functions);
  server.Start();
  RawConnection conn(server.port());
  std::string got;
  for (const auto& x : connections[0].exchanges) {
    conn.Send(x.request);
    auto r = conn.ReadResponse();
    got += r.head + r.body;
  }
  EXPECT_EQ(Hex(got), Hex(ReadFileBytes(kVectors + "02-no-data.conn1.s2c.bin")));
}

}  // namespace
}  // namespace halvex::testing
