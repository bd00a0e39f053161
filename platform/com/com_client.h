// The client side of COM over D-Bus: create an object of a creatable class by its class id or
// programmatic id, ask a method's dispatch id by name, and invoke it by id with Variant
// arguments (late binding, as an automation client does with IDispatch).
//
// The bus: $HALVEX_DBUS_ADDRESS when set, else the system bus. The class's server program is
// found on the bus by the bus name derived from its class id (BusNameForClassId); when no
// program owns that name the bus starts it (D-Bus activation, the program gets -Embedding).
//
// Threads: an Apartment belongs to the thread that made it; objects are created only while
// one lives on the calling thread, and a DispatchObject is used on that thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/byte_array.h"

namespace halvex::platform::com {

// A value passed to or returned from an automation method (the VARIANTs this system uses):
// empty, a 32-bit integer, a string (BSTR, UTF-8) or a one-dimensional byte array.
using Variant = std::variant<std::monostate, int32_t, std::string, ByteArray>;

// HRESULTs the layer reports.
inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kEUnexpected = static_cast<int32_t>(0x8000FFFF);
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kDispEMemberNotFound = static_cast<int32_t>(0x80020003);
inline constexpr int32_t kDispETypeMismatch = static_cast<int32_t>(0x80020005);
inline constexpr int32_t kDispEUnknownName = static_cast<int32_t>(0x80020006);
inline constexpr int32_t kDispEBadParamCount = static_cast<int32_t>(0x8002000E);
inline constexpr int32_t kRegdbEClassNotReg = static_cast<int32_t>(0x80040154);
inline constexpr int32_t kCoEClassString = static_cast<int32_t>(0x800401F3);
inline constexpr int32_t kCoENotInitialized = static_cast<int32_t>(0x800401F0);
inline constexpr int32_t kCoEServerExecFailure = static_cast<int32_t>(0x80080005);
inline constexpr int32_t kRpcEDisconnected = static_cast<int32_t>(0x80010108);
inline constexpr int32_t kRpcEServerUnavailable = static_cast<int32_t>(0x800706BA);

// A failed COM operation; carries its HRESULT (e.g. E_UNEXPECTED 0x8000FFFF).
class ComError : public std::runtime_error {
 public:
  ComError(int32_t hresult, const std::string& text);
  int32_t hresult() const { return hresult_; }

 private:
  int32_t hresult_;
};

// "0x8000FFFF" for an HRESULT.
std::string HResultText(int32_t hresult);

// The bus name a class is served under: "org.halvex.com.C" + the 32 hex digits of the class id
// in upper case. Throws ComError(CO_E_CLASSSTRING) when class_id is not "{GUID}".
std::string BusNameForClassId(const std::string& class_id);

// COM initialisation of the calling thread (CoInitialize/CoUninitialize): holds the thread's
// bus connection. Objects are created only while one lives. Nestable: an inner Apartment on a
// thread that has one shares its connection. Throws ComError(RPC_E_SERVER_UNAVAILABLE) when
// the bus cannot be reached. When a call finds the connection dropped by the bus, the objects
// made on it are gone and the next creation connects anew.
class Apartment {
 public:
  Apartment();
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

class DispatchConnection;  // the bus connection an object was made on

// A reference to one object of a creatable class; the destructor releases it.
class DispatchObject {
 public:
  // Creates a new object of the class with this class id ("{GUID}") or programmatic id (looked
  // up under "SOFTWARE\Classes" in the registry); the bus starts the server program when
  // needed. Throws ComError: CO_E_NOTINITIALIZED without an Apartment, CO_E_CLASSSTRING for an
  // unknown programmatic id, REGDB_E_CLASSNOTREG when no program serves the class,
  // CO_E_SERVER_EXEC_FAILURE when the program could not be started, or the HRESULT of the
  // server's failed creation (E_UNEXPECTED when the object's constructor failed).
  static std::unique_ptr<DispatchObject> Create(const std::string& class_id_or_prog_id);

  ~DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // Late binding: the dispatch id of a method. Throws ComError(DISP_E_UNKNOWNNAME).
  int32_t GetIdOfName(const std::string& name);
  // Calls the method `dispid` with `args` (in order) and returns its result. Throws ComError
  // with the server's HRESULT, RPC_E_DISCONNECTED when the server or this thread's connection to
  // the bus is gone (the object cannot be called any more), or E_OUTOFMEMORY when a byte array
  // cannot be handed over.
  Variant Invoke(int32_t dispid, const std::vector<Variant>& args);

  // The object's path on the bus (for diagnostics).
  const std::string& object_path() const { return object_path_; }

 private:
  DispatchObject(std::shared_ptr<DispatchConnection> connection, std::string bus_name,
                 std::string object_path);

  std::shared_ptr<DispatchConnection> connection_;
  std::string bus_name_;
  std::string object_path_;
};

}  // namespace halvex::platform::com
