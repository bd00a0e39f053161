/*
 * Answers HTTP requests to the module path: the query's ACTION picks a step, its ID the session.
 * HELLO takes the client's first key and answers with a ServerHello; START exchanges the second
 * pair of keys and sets the two lasting streams; a call is then decrypted, split from its control
 * key, inflated if marked so, executed, and its results encrypted for the way back. RESET rewinds
 * both streams before such a call. Streams and counter live in the session and move with the
 * messages, so a step works on them only while it holds the session's lease.
 */
#include "platform/remote_call/server_module.h"

#include <optional>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"
#include "platform/remote_call/rsa_key.h"
#include "platform/remote_call/value_writer.h"

namespace halvex::platform::remote_call {
namespace {

ModuleReply Status(int status, const char* reason) {
  ModuleReply r;
  r.status = status;
  r.reason = reason;
  return r;
}

// The bound is written as a sum because haystack.size() - needle.size() would wrap around for a
// needle longer than the haystack. An empty needle matches at once.
bool IContains(std::string_view haystack, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (NamesEqual(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// The value of query parameter `name` (names without regard to case, values exactly).
std::optional<std::string_view> QueryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    size_t eq = item.find('=');
    // Without a '=' eq is npos and the whole item is the name, so a bare "ID" counts as present
    // with an empty value. The first match wins: "id=a&ID=b" gives "a" for ID.
    if (NamesEqual(item.substr(0, eq), name)) {
      return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

void AppendError(std::string& out, const std::string& text) {
  WriteValue(Value::Exception(text), out);
}

// A request's body is ours without a content type or with one that names our format.
bool ContentTypeIsOurs(const ModuleRequest& request) {
  return !request.content_type || request.content_type->empty() ||
         IContains(*request.content_type, "RTC");
}

enum class Action { kHello, kHelo, kHelob, kHeloi, kStart, kCall, kReset };

// What a request target asks for, and of which session.
struct Addressed {
  // A missing or unknown ACTION stays a plain call, since Address changes this only for the texts
  // it compares.
  Action action = Action::kCall;
  std::string sid;  // "NEW", a 32-character id, or empty (none, or not of the length of one)
};

Addressed Address(std::string_view target) {
  size_t q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  Addressed out;
  std::string_view action = QueryParam(query, "ACTION").value_or("");
  if (action == "HELLO") {
    out.action = Action::kHello;
  } else if (action == "HELO") {
    out.action = Action::kHelo;
  } else if (action == "HELOB") {
    out.action = Action::kHelob;
  } else if (action == "HELOI") {
    out.action = Action::kHeloi;
  } else if (action == "START") {
    out.action = Action::kStart;
  } else if (action == "RESET") {
    out.action = Action::kReset;
  }
  out.sid = std::string(QueryParam(query, "ID").value_or(""));
  // An id of another length is treated as no id: "ID=abc" is refused in a call and opens a new
  // session in a HELLO. The 32 characters are not checked further; an id that was not issued fails
  // the lookup.
  if (out.sid != "NEW" && out.sid.size() != 32) out.sid.clear();
  return out;
}

}  // namespace

// sessions_ reads the lifetime from the member options_, as the parameter has been moved from by
// then. This relies on options_ being declared before sessions_.
ServerModule::ServerModule(ModuleOptions options, const FunctionRegistry& functions, Clock& clock,
                           ServerRandom& random)
    : options_(std::move(options)),
      functions_(functions),
      random_(random),
      sessions_(clock, random, options_.session_lifetime) {}

bool ServerModule::Claims(std::string_view target) const {
  // Without a '?' find gives npos, and the whole target is compared.
  return target.substr(0, target.find('?')) == options_.module_path;
}

// Repeats the checks of Handle that need no body, with the same answers, so a refusal changed in
// Hello, Start or Call must be changed here too. The session is only peeked at, not leased: its
// state can change before Handle runs, which is why Handle checks again.
HeadVerdict ServerModule::Screen(const ModuleRequest& head) {
  HeadVerdict verdict;
  if (!ContentTypeIsOurs(head)) {
    verdict.answer = Status(404, "Data Format not supported.");
    return verdict;
  }
  const Addressed to = Address(head.target);
  PeerIdentity peer{head.peer_address, head.forwarded_for};
  auto refuse = [&](int status, const char* reason) { verdict.answer = Status(status, reason); };
  switch (to.action) {
    case Action::kHello:
    case Action::kHelo:
    case Action::kHelob:
    case Action::kHeloi:
      verdict.key_set_up = true;
      // Hello opens a session for an empty id or NEW, so only a concrete id has to exist already.
      if (!to.sid.empty() && to.sid != "NEW" && !sessions_.Peek(to.sid, peer)) {
        refuse(410, "Session not found");
      }
      break;
    case Action::kStart:
      if (to.sid.empty()) {
        refuse(410, "Session not initialized.");
      } else if (auto progress = sessions_.Peek(to.sid, peer); !progress) {
        refuse(410, "Session not found");
      } else if (!progress->hello_done) {
        refuse(410, "Session not initialized.");
      }
      break;
    case Action::kCall:
    case Action::kReset: {
      // Matters only for an empty id or an unfinished key set-up: 417 for a RESET, 412 for a call.
      // NEW gets 412 either way.
      const bool reset = to.action == Action::kReset;
      if (to.sid == "NEW") {
        refuse(412, "Encryption required.");
      } else if (to.sid.empty()) {
        reset ? refuse(417, "Encryption error.") : refuse(412, "Encryption required.");
      } else if (auto progress = sessions_.Peek(to.sid, peer); !progress) {
        refuse(410, "Session not found");
      } else if (!progress->start_done) {
        reset ? refuse(417, "Encryption error.") : refuse(412, "Encryption required.");
      }
      break;
    }
  }
  return verdict;
}

// The chosen step may decrypt the body in place and move the session's streams, so the same
// request object cannot be handled twice.
ModuleReply ServerModule::Handle(ModuleRequest& request) {
  if (!ContentTypeIsOurs(request)) return Status(404, "Data Format not supported.");
  const Addressed to = Address(request.target);
  switch (to.action) {
    case Action::kHello:
      return Hello(request, to.sid, CipherMode::kBasic, false);
    case Action::kHelo:
      return Hello(request, to.sid, CipherMode::kIsaac, false);
    case Action::kHelob:
      return Hello(request, to.sid, CipherMode::kBasic, true);
    case Action::kHeloi:
      return Hello(request, to.sid, CipherMode::kIsaac, true);
    case Action::kStart:
      return Start(request, to.sid);
    case Action::kCall:
      return Call(request, to.sid, false);
    case Action::kReset:
      return Call(request, to.sid, true);
  }
  return Status(404, "Bad Request.");
}

// An empty result means that the lease is held. It ends with the caller's local variable, so every
// return path of Hello, Start and Call frees the session.
std::optional<ModuleReply> ServerModule::AcquireSession(const std::string& sid,
                                                        const PeerIdentity& peer,
                                                        SessionStore::Lease& session) {
  switch (sessions_.Acquire(sid, peer, session)) {
    case SessionStore::Lookup::kNotFound:
      return Status(410, "Session not found");
    case SessionStore::Lookup::kLocked:
      return Status(410, "Session locked");
    case SessionStore::Lookup::kFound:
      break;
  }
  return std::nullopt;
}

// The body holds the client's key and a control key under the shared secret. The answer is a fresh
// ServerHello followed by the same control key, encrypted with the key the client just sent.
ModuleReply ServerModule::Hello(ModuleRequest& request, const std::string& sid, CipherMode mode,
                                bool rsa) {
  // Comes before a session is opened, so an empty request leaves nothing in the store.
  if (request.body.empty()) return Status(200, "OK");
  PeerIdentity peer{request.peer_address, request.forwarded_for};
  SessionStore::Lease session;
  ModuleReply reply;
  if (sid.empty() || sid == "NEW") {
    session = sessions_.Open(peer);
    // Set only when this request opened the session; further down it also tells a new session from
    // a continued one.
    reply.session_cookie = session->id;
  } else {
    if (auto refused = AcquireSession(sid, peer, session)) return *refused;
  }
  // A HELLO on an existing session starts over. hello_done stays false until the end, so a HELLO
  // that fails midway leaves a session that START refuses.
  session->ResetKeys();
  session->mode = mode;

  StreamCipher(options_.secure_key, mode).Decrypt(request.body);
  auto split = SplitControlKey(request.body, false, 1);
  if (!split) {
    // Fills in reply instead of returning a plain Status, so that the cookie of a session just
    // opened still goes out.
    reply.status = 417;
    reply.reason = "Encryption Key error.";
    return reply;
  }
  session->client_hello = std::string(split->payload);
  session->counter = 1;
  std::optional<RsaPublicKey> key;
  if (rsa) {
    // The client's key is its ClientHello. A record nobody could answer gets no answer, and
    // the session it opened is never made known.
    key = RsaPublicKey::FromRecord(session->client_hello);
    if (!key) {
      // A continued session stays in the store, with its keys reset.
      if (!reply.session_cookie.empty()) sessions_.Discard(session);
      ModuleReply dropped;
      dropped.drop_connection = true;
      return dropped;
    }
  }
  session->rsa = rsa;
  session->server_hello = random_.NewServerHello(options_.key_length);
  // This stream only serves the START body; Start then replaces it with the lasting one.
  session->rx.emplace(session->server_hello, mode);
  reply.body = session->server_hello;
  reply.body += split->control_key;
  if (key) {
    reply.body = key->Encrypt(reply.body, [this](size_t n) { return random_.NewPadding(n); });
  } else {
    // A one-off cipher, so this answer does not move the streams kept in the session.
    StreamCipher(session->client_hello, mode).Encrypt(reply.body);
  }
  session->hello_done = true;
  return reply;
}

// The body brings the client's second key under the rx stream made by Hello; the answer carries
// the ServerKey under the new tx stream. That answer moves tx on, and the first call's answer
// continues from there unless a RESET comes between.
ModuleReply ServerModule::Start(ModuleRequest& request, const std::string& sid) {
  if (sid.empty()) return Status(410, "Session not initialized.");
  PeerIdentity peer{request.peer_address, request.forwarded_for};
  SessionStore::Lease session;
  if (auto refused = AcquireSession(sid, peer, session)) return *refused;
  if (request.body.empty()) return Status(200, "OK");
  if (!session->hello_done || !session->rx) return Status(410, "Session not initialized.");
  session->rx->Decrypt(request.body);
  auto split = SplitControlKey(request.body, false, NextCounter(session->counter));
  if (!split) return Status(417, "Encryption Key error.");
  session->counter = NextCounter(session->counter);
  session->client_key = std::string(split->payload);
  session->tx.emplace(session->ServerToClientKey(), session->mode);
  // With an RSA key the ServerKey grows by the length of the client's key record, making up
  // for the stream that no longer includes that record in its key.
  session->server_key =
      random_.NewServerKey(options_.key_length + (session->rsa ? session->client_hello.size() : 0));
  // Must follow the assignment of server_key, from which this key is built. With key_length 16 and
  // a 100-byte client_hello both kinds of set-up give a 116-byte key: 16 + 100 joined, or a
  // ServerKey of 116 alone.
  session->rx.emplace(session->ClientToServerKey(), session->mode);
  session->start_done = true;
  ModuleReply reply;
  reply.body = session->server_key;
  reply.body += split->control_key;
  session->tx->Encrypt(reply.body);
  return reply;
}

ModuleReply ServerModule::Call(ModuleRequest& request, const std::string& sid, bool reset) {
  // Encryption is forced: a call outside an encrypted session is refused without opening one.
  if (sid == "NEW") return Status(412, "Encryption required.");
  if (sid.empty()) {
    return reset ? Status(417, "Encryption error.") : Status(412, "Encryption required.");
  }
  PeerIdentity peer{request.peer_address, request.forwarded_for};
  SessionStore::Lease session;
  if (auto refused = AcquireSession(sid, peer, session)) return *refused;
  if (reset) {
    if (!session->start_done) return Status(417, "Encryption error.");
    // Both streams restart from their initial keys; the START answer's bytes are not
    // replayed, and the control counter starts again at 01.
    session->tx.emplace(session->ServerToClientKey(), session->mode);
    session->rx.emplace(session->ClientToServerKey(), session->mode);
    session->counter = 0;
  }
  // Comes after the restart above, so a RESET without a body still rewinds both streams although
  // it is answered with 404.
  if (request.body.empty()) return Status(404, "Bad Request.");
  if (!session->start_done) return Status(412, "Encryption required.");

  session->rx->Decrypt(request.body);
  // The counter moves even when the key is refused: the client's stream has moved too.
  session->counter = NextCounter(session->counter);
  auto split = SplitControlKey(request.body, true, session->counter);
  if (!split) return Status(409, "Encryption Key Error.");
  std::string inflated;
  std::string_view payload = split->payload;
  // A zero separator marks a compressed payload. The control key is already split off and is not
  // part of the compressed data. inflated is declared outside this block because payload points
  // into it until Execute is done.
  if (split->separator == '\0') {
    try {
      inflated = ZlibInflate(payload, options_.max_inflated);
    } catch (const InflateError&) {
      return Status(409, "Encryption Key Error.");
    }
    payload = inflated;
  }
  ModuleReply reply;
  // A body with nothing but a control key gets an empty 200, and tx does not move.
  if (payload.empty()) return reply;

  CallContext context{request.peer_address, request.peer_port, session->id};
  bool compressible = true;
  std::string out = Execute(payload, context, compressible);
  if (compressible) out = MaybeCompress(std::move(out));
  // Goes on after compression and before encryption, the reverse of how the request was taken
  // apart.
  out += split->control_key;
  session->tx->Encrypt(out);
  reply.body = std::move(out);
  return reply;
}

// Results are appended in the order of the values read. The first error is written as the last
// result and ends the run; results before it are kept.
std::string ServerModule::Execute(std::string_view payload, const CallContext& context,
                                  bool& compressible) {
  std::string out;
  ValueReader reader(payload, options_.reader);
  size_t results = 0;
  bool ended_with_error = false;
  while (!reader.AtEnd()) {
    // Counted before reading, so a value that cannot be parsed counts as a result too.
    ++results;
    Value value;
    try {
      value = reader.Read();
    } catch (const ParseError& e) {
      AppendError(out, std::string("#-32700:") + e.what());
      ended_with_error = true;
      break;
    }
    if (value.type() != ValueType::kFunctionCall) {
      // A value that is not a call is echoed back as its own result.
      WriteValue(value, out);
      continue;
    }
    const RemoteFunction* function = functions_.Find(value.function_name());
    if (!function) {
      AppendError(out, "#-32601:Function '" + value.function_name() + "' not found.");
      ended_with_error = true;
      break;
    }
    Value result;
    try {
      result = (*function)(context, value.params());
    } catch (const RemoteError& e) {
      // A nonzero code goes in front: code 5 with the text "busy" gives "#5:busy". Code 0 leaves
      // the text alone.
      AppendError(out, e.code() ? "#" + std::to_string(e.code()) + ":" + e.what() : e.what());
      ended_with_error = true;
      break;
    } catch (const std::exception& e) {
      AppendError(out, e.what());
      ended_with_error = true;
      break;
    }
    WriteValue(result, out);
    // An exception value returned by a function ends the run just like a thrown one.
    if (result.type() == ValueType::kException) {
      ended_with_error = true;
      break;
    }
  }
  // One failed call gives results 1 and an uncompressed answer; a good call followed by a failed
  // one gives 2, and the answer may be compressed.
  compressible = !(results == 1 && ended_with_error);
  return out;
}

}  // namespace halvex::platform::remote_call
