// How COM travels over D-Bus: the names of the factory and object interfaces, the form of a
// Variant on the bus, and HRESULTs carried as D-Bus error names. Shared by client and server.
//
// On the bus:
//   factory  object "/org/halvex/com/Factory", interface org.halvex.com.ClassFactory,
//            CreateInstance() -> o (the new object's path)
//   object   interface org.halvex.com.Dispatch: GetIDsOfNames(s) -> i, Invoke(i, av) -> v,
//            Release()
// A Variant is a D-Bus variant of int32 "i" or string "s"; a byte array travels as a variant
// of a Unix file descriptor "h", a sealed memory file holding the bytes (sealed_memory.h), so
// that no array is bound by the bus's message size. The empty Variant travels as a variant of
// boolean false, since D-Bus has no empty value. A failure is the error
// "org.halvex.com.HResult.H" + 8 hex digits, its message the error text.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <string>

#include "platform/com/com_client.h"

namespace halvex::platform::com::wire {

inline constexpr char kFactoryPath[] = "/org/halvex/com/Factory";
inline constexpr char kFactoryInterface[] = "org.halvex.com.ClassFactory";
inline constexpr char kDispatchInterface[] = "org.halvex.com.Dispatch";
inline constexpr char kObjectPathPrefix[] = "/org/halvex/com/Object";

// Throws ComError(E_OUTOFMEMORY) when a byte array cannot be put into sealed memory.
sdbus::Variant ToBus(const Variant& value);
// Throws ComError(DISP_E_TYPEMISMATCH) for a bus variant of any other type or a descriptor that
// is no sealed memory file.
Variant FromBus(const sdbus::Variant& value);

// The D-Bus error that carries `hresult`.
sdbus::Error ToBusError(int32_t hresult, const std::string& text);
// The ComError for a D-Bus error: our own errors give their HRESULT back; errors of the bus
// itself map to the HRESULT that COM gives for the same situation (`fallback` for the rest).
ComError FromBusError(const sdbus::Error& error, int32_t fallback);

// True when the error says that this process's own connection to the bus is gone (the bus
// dropped it, or it was closed): no call on it can succeed any more.
bool ConnectionLost(const sdbus::Error& error);

// A connection to the bus: $HALVEX_DBUS_ADDRESS when set, else the system bus. Throws
// ComError(RPC_E_SERVER_UNAVAILABLE) when it cannot be reached.
std::unique_ptr<sdbus::IConnection> ConnectToBus();

}  // namespace halvex::platform::com::wire
