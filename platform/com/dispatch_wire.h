// How COM travels over D-Bus: the names of the factory and object interfaces, the form of a
// Variant on the bus, and HRESULTs carried as D-Bus error names. Shared by client and server.
//
// On the bus:
//   factory  object "/org/halvex/com/Factory", interface org.halvex.com.ClassFactory,
//            CreateInstance() -> o (the new object's path)
//   object   interface org.halvex.com.Dispatch: GetIDsOfNames(s) -> i, Invoke(i, av) -> v,
//            Release()
// A Variant is a D-Bus variant of int32 "i", string "s" or byte array "ay"; the empty Variant
// travels as a variant of boolean false, since D-Bus has no empty value. A failure is the error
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

sdbus::Variant ToBus(const Variant& value);
// Throws ComError(DISP_E_TYPEMISMATCH) for a bus variant of any other type.
Variant FromBus(const sdbus::Variant& value);

// The D-Bus error that carries `hresult`.
sdbus::Error ToBusError(int32_t hresult, const std::string& text);
// The ComError for a D-Bus error: our own errors give their HRESULT back; errors of the bus
// itself map to the HRESULT that COM gives for the same situation (`fallback` for the rest).
ComError FromBusError(const sdbus::Error& error, int32_t fallback);

// A connection to the bus: $HALVEX_DBUS_ADDRESS when set, else the system bus. Throws
// ComError(RPC_E_SERVER_UNAVAILABLE) when it cannot be reached.
std::unique_ptr<sdbus::IConnection> ConnectToBus();

}  // namespace halvex::platform::com::wire
