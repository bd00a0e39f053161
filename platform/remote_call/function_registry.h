// The remote functions a server offers, by name (names match without regard to ASCII case).
//
// A function receives its call's parameter record and returns the result value. An exception
// it throws becomes the error value the caller receives: its what() text, prefixed with
// "#code:" when it is a RemoteError with a code.
// Register before the server starts; afterwards the registry is only read (thread-safe).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/remote_call/value.h"

namespace halvex::platform::remote_call {

// Who is calling: what a function may want for its journal.
struct CallContext {
  std::string peer_address;
  uint16_t peer_port = 0;
  std::string session_id;
};

// An error with the peer's numeric code (0 = no code).
class RemoteError : public std::runtime_error {
 public:
  explicit RemoteError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

using RemoteFunction = std::function<Value(const CallContext& context, const Record& params)>;

class FunctionRegistry {
 public:
  // Adds or replaces the function `name`.
  void Register(std::string name, RemoteFunction function);
  // nullptr when there is no such function.
  const RemoteFunction* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, RemoteFunction>> functions_;
};

}  // namespace halvex::platform::remote_call
