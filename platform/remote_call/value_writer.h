// Writes values in the peer's serialisation, byte for byte as the peer's own writer does.
#pragma once

#include <string>

#include "platform/remote_call/value.h"

namespace halvex::platform::remote_call {

// Appends the serialised form of `value` to `out`.
void WriteValue(const Value& value, std::string& out);
std::string WriteValue(const Value& value);

}  // namespace halvex::platform::remote_call
