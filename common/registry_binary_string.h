// Strings kept as REG_BINARY values, and the account values built on them.
//
// An account value (a mail login or password, the database password, the SecureKey) is stored
// as REG_BINARY holding the windows-1251 bytes of its plain text scrambled with the account key,
// one byte per character, no terminator; it holds at most 250 bytes. The program's plain text is
// UTF-8: these routines convert at the boundary. All routines work on the registry's open key
// and throw platform::RegistryError as the registry class does.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace halvex {

// Writes `bytes` as the REG_BINARY value `name` (an empty text writes an empty value). Throws
// RegistryError, writing nothing, when `bytes` is longer than 250 bytes: such a value could
// not be read back.
void WriteRegBinaryString(platform::Registry& registry, const std::string& name,
                          std::string_view bytes);
// The bytes of the REG_BINARY value `name`, zero bytes included; "" when it is missing. Throws
// RegistryError for a value longer than 250 bytes or of another type.
std::string ReadRegBinaryString(platform::Registry& registry, const std::string& name);

// The plain text (UTF-8) of the account value `name`; "" when it is missing. A value found as
// REG_SZ holds the scrambled text itself: it is unscrambled and rewritten at once as REG_BINARY
// with the same scrambled bytes, so the next read gives the same text (when the key is open
// for writing; a key open only for reading keeps it as it is; a scrambled text longer than 250
// bytes is refused and left as it is).
// Any other type throws RegistryError.
std::string ReadAccountValue(platform::Registry& registry, const std::string& name,
                             std::string_view account_key);
std::string ReadAccountValue(platform::Registry& registry, const std::string& name);

// Stores the plain text (UTF-8) as the account value `name`. Throws RegistryError when its
// windows-1251 form is longer than 250 bytes.
void WriteAccountValue(platform::Registry& registry, const std::string& name,
                       std::string_view plain_text, std::string_view account_key);
void WriteAccountValue(platform::Registry& registry, const std::string& name,
                       std::string_view plain_text);

}  // namespace halvex
