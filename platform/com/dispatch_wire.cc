/*
 * Translates values and failures between COM's form and the bus's, and opens the bus connection.
 * ToBus and FromBus mirror each other over the alternatives of Variant, ToBusError and
 * FromBusError over HRESULTs, so a change to one of a pair needs the matching change in the other.
 * Nothing is kept between calls.
 */
#include "platform/com/dispatch_wire.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/sealed_memory.h"

namespace halvex::platform::com::wire {

namespace {

constexpr char kHResultErrorPrefix[] = "org.halvex.com.HResult.H";

}  // namespace

sdbus::Variant ToBus(const Variant& value) {
  if (const auto* number = std::get_if<int32_t>(&value)) return sdbus::Variant(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return sdbus::Variant(*text);
  if (const auto* bytes = std::get_if<ByteArray>(&value)) {
    return sdbus::Variant(SealedMemoryOf(bytes->bytes()));
  }
  return sdbus::Variant(false);
}

Variant FromBus(const sdbus::Variant& value) {
  const std::string type = value.peekValueType();
  if (type == "i") return value.get<int32_t>();
  if (type == "s") return value.get<std::string>();
  // The UnixFd is a temporary, gone at the end of this statement; a memory mapping outlasts the
  // descriptor it was made from.
  if (type == "h") return MapSealedMemory(value.get<sdbus::UnixFd>().get());
  if (type == "b") return std::monostate{};
  throw ComError(kDispETypeMismatch, "Unsupported variant type \"" + type + "\"");
}

sdbus::Error ToBusError(int32_t hresult, const std::string& text) {
  char name[64];
  // Padding to eight digits matters, as FromBusError accepts no other length: 0x80004005 ends the
  // name in "H80004005".
  std::snprintf(name, sizeof(name), "%s%08X", kHResultErrorPrefix, static_cast<uint32_t>(hresult));
  return sdbus::Error(name, text);
}

ComError FromBusError(const sdbus::Error& error, int32_t fallback) {
  const std::string& name = error.getName();
  const std::string& text = error.getMessage();
  const size_t prefix_length = std::strlen(kHResultErrorPrefix);
  if (name.size() == prefix_length + 8 &&
      name.compare(0, prefix_length, kHResultErrorPrefix) == 0) {
    // Parsed as unsigned, since codes with the top bit set exceed int32_t: "8000FFFF" gives
    // 2147549183, which the cast turns into kEUnexpected.
    const uint32_t code =
        static_cast<uint32_t>(std::strtoul(name.c_str() + prefix_length, nullptr, 16));
    return ComError(static_cast<int32_t>(code), text);
  }
  // The bus's own errors: what COM reports when the server is missing, cannot start or is gone.
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown") {
    // Fits a creation, which is sent to the class's own bus name. For calls to an existing object
    // the client catches this error first and reports a disconnection.
    return ComError(kRegdbEClassNotReg, "Class not registered: " + text);
  }
  if (name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) {
    return ComError(kCoEServerExecFailure, "Server execution failed: " + text);
  }
  if (ConnectionLost(error)) {
    return ComError(kRpcEDisconnected, "The connection to the bus is lost: " + text);
  }
  if (name == "org.freedesktop.DBus.Error.NoReply" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod") {
    return ComError(kRpcEDisconnected,
                    "The object invoked has disconnected from its clients: " + text);
  }
  return ComError(fallback, name + ": " + text);
}

bool ConnectionLost(const sdbus::Error& error) {
  // sd-bus reports a connection reset by the bus as Disconnected, and every later use of the
  // closed connection with the error number of the failed socket call.
  const std::string& name = error.getName();
  // Only the loss of our own connection belongs here. NoReply, for one, can mean that just the
  // server died, and counting it would make the client replace a working connection.
  return name == "org.freedesktop.DBus.Error.Disconnected" || name == "System.Error.ENOTCONN" ||
         name == "System.Error.ECONNRESET" || name == "System.Error.EPIPE";
}

std::unique_ptr<sdbus::IConnection> ConnectToBus() {
  try {
    const char* address = std::getenv("HALVEX_DBUS_ADDRESS");
    // A variable that is set but empty counts as unset.
    if (address != nullptr && *address != '\0') {
      return sdbus::createSessionBusConnectionWithAddress(address);
    }
    return sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& e) {
    throw ComError(kRpcEServerUnavailable, "The bus is unavailable: " + e.getMessage());
  }
}

}  // namespace halvex::platform::com::wire
