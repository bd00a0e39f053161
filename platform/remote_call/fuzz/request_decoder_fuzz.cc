// Fuzz target of the request decoder: a decrypted call body goes through the reader and the
// functions as the server runs it; the same bytes also go through the control-key split and
// bounded inflation, are judged as the query of a request head, and serve as the client's RSA
// public key record of the key set-ups HELOB and HELOI (as they come and shaped into a record
// whose modulus they are), followed by START and a call on the session they gave. Any crash,
// leak, overflow, undefined behaviour or broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"
#include "platform/remote_call/rsa_key.h"
#include "platform/remote_call/server_module.h"
#include "platform/remote_call/stream_cipher.h"
#include "platform/remote_call/value_reader.h"
#include "platform/remote_call/value_writer.h"

namespace rc = halvex::platform::remote_call;

namespace {

// Reads every row and field the way the intake functions do.
rc::Value ReadRows(const rc::CallContext&, const rc::Record& params) {
  const rc::DataSet& data = params.Get("data").AsDataSet();
  std::vector<int32_t> ids;
  for (size_t i = 0; i < data.row_count(); ++i) {
    rc::DataSetRow row = data.row(i);
    ids.push_back(row.Integer("RequestID"));
    row.Integer("ClientID");
    row.LargeInt("ClientType");
    row.Text("CardNumber");
    row.Text("Comment");
    row.Text("DateCreate");
  }
  return rc::Value::IntegerArray(ids);
}

// Moved on by each input, so that the sessions of earlier inputs expire and are swept.
class StepClock : public rc::Clock {
 public:
  TimePoint Now() override { return now_; }
  void Step() { now_ += std::chrono::seconds(61); }

 private:
  TimePoint now_{};
};

// Fixed random values, so that the harness can play the client's part after an RSA answer it
// cannot decrypt.
class FixedRandom : public rc::ServerRandom {
 public:
  std::string NewSessionId() override {
    std::string id = std::to_string(++sessions_);
    return std::string(32 - id.size(), '0') + id;
  }
  std::string NewServerHello(size_t n) override { return std::string(n, '\x5A'); }
  std::string NewServerKey(size_t n) override { return std::string(n, '\xA5'); }
  std::string NewPadding(size_t n) override { return std::string(n, '\x01'); }

 private:
  uint64_t sessions_ = 0;
};

constexpr char kSecureKey[] = "fuzz-secure-key";

StepClock& TheClock() {
  static StepClock clock;
  return clock;
}

rc::ServerModule& Module() {
  static rc::FunctionRegistry functions = [] {
    rc::FunctionRegistry f;
    f.Register("ReceiveLostCardRequest", ReadRows);
    f.Register("ReceiveChangeHolderRequest", ReadRows);
    f.Register("Echo", [](const rc::CallContext&, const rc::Record& p) {
      return rc::Value::FromRecord(p);
    });
    return f;
  }();
  static FixedRandom random;
  static rc::ModuleOptions options = [] {
    rc::ModuleOptions o;
    o.max_inflated = 1u << 20;
    o.secure_key = kSecureKey;
    return o;
  }();
  static rc::ServerModule module(options, functions, TheClock(), random);
  return module;
}

rc::ModuleReply Post(const std::string& target, std::string body) {
  rc::ModuleRequest request;
  request.target = target;
  request.peer_address = "127.0.0.1";
  request.body = std::move(body);
  Module().Screen(request);
  return Module().Handle(request);
}

// A conforming client's key set-up with `record` as its public key, then `call` on the session.
void KeySetUpWithRsa(const std::string& record, rc::CipherMode mode, std::string_view call) {
  const std::string server_hello(16, '\x5A');
  std::string body = record + "\r" + "720136569782";  // control key of counter 01
  rc::StreamCipher(kSecureKey, mode).Encrypt(body);
  const char* action = mode == rc::CipherMode::kIsaac ? "HELOI" : "HELOB";
  rc::ModuleReply hello = Post(std::string("/halvex_receiver?ACTION=") + action + "&ID=NEW", body);
  auto key = rc::RsaPublicKey::FromRecord(record);
  // A usable record is answered with whole blocks; any other closes the connection.
  if (hello.drop_connection != !key) __builtin_trap();
  if (!key) return;
  if (hello.status != 200 || hello.session_cookie.size() != 32 || hello.body.empty() ||
      hello.body.size() % key->modulus_bytes() != 0) {
    __builtin_trap();
  }
  const std::string session = "/halvex_receiver?ID=" + hello.session_cookie;

  const std::string client_key(16, '\x3C');
  body = client_key + "\r" + "630213420";  // counter 02
  rc::StreamCipher(server_hello, mode).Encrypt(body);
  rc::ModuleReply start = Post(session + "&ACTION=START", body);
  rc::StreamCipher rx(client_key + server_hello, mode);
  rx.Decrypt(start.body);
  // The ServerKey grows by the record's length; requests are keyed with it alone.
  const std::string server_key(16 + record.size(), '\xA5');
  if (start.status != 200 || start.body != server_key + "630213420") __builtin_trap();

  body = std::string(call) + "\r" + "860396927";  // counter 03
  rc::StreamCipher(server_key, mode).Encrypt(body);
  rc::ModuleReply answer = Post(session, body);
  rx.Decrypt(answer.body);
  if (answer.status != 200 || answer.body.size() < 9 ||
      answer.body.compare(answer.body.size() - 9, 9, "860396927") != 0) {
    __builtin_trap();
  }
}

// A well-formed record whose modulus field is `n` (with e = 65537).
std::string RecordWithModulus(std::string_view n) {
  n = n.substr(0, rc::RsaPublicKey::kMaxModulusBytes);
  std::string record;
  record += static_cast<char>(n.size() >> 8);
  record += static_cast<char>(n.size() & 0xFF);
  record += n;
  record += std::string("\x00\x03\x01\x00\x01", 5);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  bool compressible = false;
  std::string results = Module().Execute(input, rc::CallContext{}, compressible);
  if (compressible) rc::MaybeCompress(results);

  // What the reader accepts, the writer writes, and the reader reads back.
  try {
    rc::ValueReader reader(input);
    while (!reader.AtEnd()) {
      rc::Value value = reader.Read();
      std::string wire = rc::WriteValue(value);
      rc::ValueReader again(wire);
      rc::Value back = again.Read();
      if (!again.AtEnd() || rc::WriteValue(back) != wire) __builtin_trap();
    }
  } catch (const rc::ParseError&) {
  }

  for (bool zlib : {false, true}) rc::SplitControlKey(input, zlib, 3);

  TheClock().Step();
  const std::string query(input.substr(0, input.find_first_of("\r\n")));
  Post("/halvex_receiver?" + query, "x");
  const rc::CipherMode mode = size % 2 ? rc::CipherMode::kIsaac : rc::CipherMode::kBasic;
  KeySetUpWithRsa(std::string(input), mode, input);
  KeySetUpWithRsa(RecordWithModulus(input), mode, input);
  try {
    rc::ZlibInflate(input, 1u << 20);
  } catch (const rc::InflateError&) {
  }
  return 0;
}
