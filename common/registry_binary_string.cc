/*
 * Keeps short byte strings in binary registry values and builds the scrambled account values on
 * them. Writing converts UTF-8 to windows-1251, scrambles it and stores the bytes; reading takes
 * the same steps backwards, with the same XOR routine undoing the scrambling. The overloads
 * without a key use the configured account key. Writer and reader share one length limit.
 */
#include "common/registry_binary_string.h"

#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "platform/base/codepage.h"

namespace halvex {

using platform::RegistryError;
using platform::RegType;

void WriteRegBinaryString(platform::Registry& registry, const std::string& name,
                          std::string_view bytes) {
  // The limit is the size of the buffer in ReadRegBinaryString, so whatever is written here fits
  // when read back.
  if (bytes.size() > static_cast<size_t>(kMaxAccountValueLength)) {
    throw RegistryError("Failed to set data for '" + name + "': longer than " +
                        std::to_string(kMaxAccountValueLength) + " bytes");
  }
  registry.WriteBinaryData(name, bytes.data(), bytes.size());
}

std::string ReadRegBinaryString(platform::Registry& registry, const std::string& name) {
  if (!registry.ValueExists(name)) return "";
  char buffer[kMaxAccountValueLength] = {};
  int size = registry.ReadBinaryData(name, buffer, sizeof buffer);
  // Built from the returned size, not up to a terminator, because scrambled bytes may be zero
  // anywhere.
  return std::string(buffer, size);
}

std::string ReadAccountValue(platform::Registry& registry, const std::string& name,
                             std::string_view account_key) {
  if (!registry.ValueExists(name)) return "";
  if (registry.GetDataType(name) == RegType::kBinary) {
    return Cp1251ToUtf8(XorWithAccountKey(ReadRegBinaryString(registry, name), account_key));
  }
  // The text form carries the scrambled bytes as characters; converting them to windows-1251 gives
  // back the bytes the XOR needs.
  std::string scrambled = Utf8ToCp1251(registry.ReadString(name));
  if (registry.CurrentKeyWritable()) {
    // Stores the still scrambled bytes, before the XOR below, so the plain text never reaches the
    // registry. An overlong value throws here, as it does in the read-only branch.
    WriteRegBinaryString(registry, name, scrambled);
  } else if (scrambled.size() > static_cast<size_t>(kMaxAccountValueLength)) {
    // A key opened only for reading keeps the value as it is (the next writer converts it),
    // but one that could never be converted is refused all the same.
    throw RegistryError("Invalid data for '" + name + "': longer than " +
                        std::to_string(kMaxAccountValueLength) + " bytes");
  }
  return Cp1251ToUtf8(XorWithAccountKey(scrambled, account_key));
}

std::string ReadAccountValue(platform::Registry& registry, const std::string& name) {
  return ReadAccountValue(registry, name, ConfiguredScrambleKeys().account);
}

void WriteAccountValue(platform::Registry& registry, const std::string& name,
                       std::string_view plain_text, std::string_view account_key) {
  // Conversion comes first, so the limit counts windows-1251 bytes: 250 Cyrillic letters fit,
  // though they take 500 bytes in UTF-8.
  WriteRegBinaryString(registry, name, XorWithAccountKey(Utf8ToCp1251(plain_text), account_key));
}

void WriteAccountValue(platform::Registry& registry, const std::string& name,
                       std::string_view plain_text) {
  WriteAccountValue(registry, name, plain_text, ConfiguredScrambleKeys().account);
}

}  // namespace halvex
