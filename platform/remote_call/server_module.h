// The remote-function module: everything the server does with one HTTP request to its module
// path, independent of sockets. It splits the target into path and query, runs the two-step
// key set-up (HELLO, HELO, and with the client's RSA key HELOB, HELOI; then START), the RESET
// recovery and encrypted calls on sessions, runs the called functions and builds the status,
// reason, body and cookie of the answer. Before a body is read, Screen tells from the head
// alone whether the request can come to anything.
//
// Thread-safe: requests of different sessions run in parallel; a request whose session is
// busy with another one is refused with 410 "Session locked".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/remote_call/clock.h"
#include "platform/remote_call/function_registry.h"
#include "platform/remote_call/server_random.h"
#include "platform/remote_call/session_store.h"
#include "platform/remote_call/value_reader.h"

namespace halvex::platform::remote_call {

struct ModuleOptions {
  std::string module_path = "/halvex_receiver";
  // The shared secret of the HELLO step, as the bytes both sides key their cipher with
  // (the 8-bit form of the text). Empty: HELLO bodies travel in clear.
  std::string secure_key;
  size_t key_length = 16;  // ServerHello and ServerKey
  std::chrono::milliseconds session_lifetime{60000};
  size_t max_inflated = 64u << 20;  // bound of a decompressed request
  ReaderLimits reader;
};

struct ModuleRequest {
  std::string target;  // "/halvex_receiver?ID=..."
  std::optional<std::string> content_type;
  std::optional<std::string> forwarded_for;
  std::string peer_address;
  uint16_t peer_port = 0;
  std::string body;  // consumed: decrypted in place
};

struct ModuleReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string session_cookie;  // when set: "Set-Cookie: ID=" + this
  // No answer at all: the connection is closed (a key set-up with an unusable RSA key).
  bool drop_connection = false;
};

// What the head of a request with a body allows, before the body is read.
struct HeadVerdict {
  // Set: the answer the request gets whatever its body holds; the body need not be kept.
  std::optional<ModuleReply> answer;
  // A key set-up (HELLO of any kind): its body comes before any key, from anybody.
  bool key_set_up = false;
};

class ServerModule {
 public:
  // REQUIRES: functions, clock and random outlive the module.
  ServerModule(ModuleOptions options, const FunctionRegistry& functions, Clock& clock,
               ServerRandom& random);
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  // True when the path part of `target` is the module path (exact, case-sensitive).
  bool Claims(std::string_view target) const;

  // REQUIRES: Claims(head.target). Judges a request whose body is not empty by its head (the
  // body of `head` is not looked at): the answer it would get from Handle when that needs
  // no body (a content type not ours, a refused or unknown session, a session whose key set-up
  // has not come far enough), else none.
  HeadVerdict Screen(const ModuleRequest& head);

  // REQUIRES: Claims(request.target).
  ModuleReply Handle(ModuleRequest& request);

  // Runs the values of a decrypted, decompressed call body and returns the serialised
  // results. `compressible` tells whether the answer may be compressed (not when a single
  // call ended in an error). Never throws for bad input: it becomes an error value.
  std::string Execute(std::string_view payload, const CallContext& context, bool& compressible);

  SessionStore& sessions() { return sessions_; }
  const ModuleOptions& options() const { return options_; }

 private:
  // Takes the session for one request; the refusal to answer when it is unknown or busy.
  std::optional<ModuleReply> AcquireSession(const std::string& sid, const PeerIdentity& peer,
                                            SessionStore::Lease& session);
  ModuleReply Hello(ModuleRequest& request, const std::string& sid, CipherMode mode, bool rsa);
  ModuleReply Start(ModuleRequest& request, const std::string& sid);
  ModuleReply Call(ModuleRequest& request, const std::string& sid, bool reset);

  ModuleOptions options_;
  const FunctionRegistry& functions_;
  ServerRandom& random_;
  SessionStore sessions_;
};

}  // namespace halvex::platform::remote_call
