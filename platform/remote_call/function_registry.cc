/*
 * Keeps the functions in a vector searched from the front; names that NamesEqual matches share one
 * entry.
 */
#include "platform/remote_call/function_registry.h"

namespace halvex::platform::remote_call {

void FunctionRegistry::Register(std::string name, RemoteFunction function) {
  for (auto& [n, f] : functions_) {
    if (NamesEqual(n, name)) {
      f = std::move(function);
      return;
    }
  }
  functions_.emplace_back(std::move(name), std::move(function));
}

// The pointer goes into the vector, so a Register that appends can invalidate it.
const RemoteFunction* FunctionRegistry::Find(std::string_view name) const {
  for (const auto& [n, f] : functions_) {
    if (NamesEqual(n, name)) return &f;
  }
  return nullptr;
}

}  // namespace halvex::platform::remote_call
