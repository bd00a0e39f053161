#include "platform/com/com_client.h"

#include <cctype>
#include <cstdio>

#include "platform/com/dispatch_wire.h"
#include "platform/registry/registry.h"

namespace halvex::platform::com {

// The bus connection of one thread's Apartment; objects keep it alive while they live. A
// connection the bus has dropped stays dropped: the Apartment makes a new one for the next
// object, so that one failed call does not fail every later object of the thread.
class DispatchConnection {
 public:
  DispatchConnection() : bus_(wire::ConnectToBus()) {}
  sdbus::IConnection& bus() { return *bus_; }
  bool lost() const { return lost_; }
  // The ComError for a failed call on this connection; notes the connection's loss.
  ComError CallError(const sdbus::Error& error, int32_t fallback) {
    if (wire::ConnectionLost(error)) lost_ = true;
    return wire::FromBusError(error, fallback);
  }

 private:
  std::unique_ptr<sdbus::IConnection> bus_;
  bool lost_ = false;
};

namespace {

// A method call may load a whole document into the database: no time limit of its own, as in
// COM (a server that dies still ends the call at once with an error of the bus).
constexpr uint64_t kCallTimeoutUsec = 24ull * 3600 * 1000 * 1000;

struct ThreadApartment {
  int depth = 0;
  std::shared_ptr<DispatchConnection> connection;
};

thread_local ThreadApartment t_apartment;

// A call to an object goes to the unique name of its server: when that name is unknown the
// server has gone.
ComError ObjectCallError(DispatchConnection& connection, const sdbus::Error& error) {
  if (error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown") {
    return ComError(kRpcEDisconnected,
                    "The object invoked has disconnected from its clients: " + error.getMessage());
  }
  return connection.CallError(error, kEFail);
}

// The class id registered for a programmatic id ("SOFTWARE\Classes\<ProgID>\CLSID").
std::string ClassIdOfProgId(const std::string& prog_id) {
  try {
    Registry registry(RegAccess::kRead);
    if (!prog_id.empty() && prog_id.find('\\') == std::string::npos &&
        registry.OpenKeyReadOnly("SOFTWARE\\Classes\\" + prog_id + "\\CLSID")) {
      return registry.ReadString("");
    }
  } catch (const RegistryError&) {
    // Falls through to "invalid class string", as for a name that is not registered.
  }
  throw ComError(kCoEClassString, "Invalid class string: " + prog_id);
}

}  // namespace

ComError::ComError(int32_t hresult, const std::string& text)
    : std::runtime_error(text), hresult_(hresult) {}

std::string HResultText(int32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(hresult));
  return text;
}

std::string BusNameForClassId(const std::string& class_id) {
  // "{" 8-4-4-4-12 hex digits "}"
  static constexpr size_t kGuidLength = 38;
  bool ok = class_id.size() == kGuidLength && class_id.front() == '{' && class_id.back() == '}';
  std::string digits;
  for (size_t i = 1; ok && i + 1 < class_id.size(); ++i) {
    const char c = class_id[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      ok = c == '-';
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      ok = false;
    }
  }
  if (!ok) throw ComError(kCoEClassString, "Invalid class string: " + class_id);
  return "org.halvex.com.C" + digits;
}

Apartment::Apartment() {
  if (t_apartment.depth == 0) t_apartment.connection = std::make_shared<DispatchConnection>();
  ++t_apartment.depth;
}

Apartment::~Apartment() {
  if (--t_apartment.depth == 0) t_apartment.connection.reset();
}

DispatchObject::DispatchObject(std::shared_ptr<DispatchConnection> connection, std::string bus_name,
                               std::string object_path)
    : connection_(std::move(connection)),
      bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)) {}

std::unique_ptr<DispatchObject> DispatchObject::Create(const std::string& class_id_or_prog_id) {
  if (t_apartment.connection == nullptr) {
    throw ComError(kCoENotInitialized, "CoInitialize has not been called");
  }
  const std::string class_id = class_id_or_prog_id.rfind('{', 0) == 0
                                   ? class_id_or_prog_id
                                   : ClassIdOfProgId(class_id_or_prog_id);
  const std::string bus_name = BusNameForClassId(class_id);
  if (t_apartment.connection->lost()) {
    t_apartment.connection = std::make_shared<DispatchConnection>();
  }
  std::shared_ptr<DispatchConnection> connection = t_apartment.connection;
  try {
    auto factory = sdbus::createProxy(connection->bus(), bus_name, wire::kFactoryPath);
    auto call = factory->createMethodCall(wire::kFactoryInterface, "CreateInstance");
    auto reply = factory->callMethod(call, kCallTimeoutUsec);
    sdbus::ObjectPath path;
    reply >> path;
    // Later calls go to the process that made the object, never to a new one the bus might
    // start under the class's name.
    return std::unique_ptr<DispatchObject>(
        new DispatchObject(std::move(connection), reply.getSender(), path));
  } catch (const sdbus::Error& e) {
    throw connection->CallError(e, kEFail);
  }
}

DispatchObject::~DispatchObject() {
  try {
    auto proxy = sdbus::createProxy(connection_->bus(), bus_name_, object_path_);
    auto call = proxy->createMethodCall(wire::kDispatchInterface, "Release");
    proxy->callMethod(call);
  } catch (const std::exception&) {
    // The server is gone or has dropped the object already: nothing is left to release.
  }
}

int32_t DispatchObject::GetIdOfName(const std::string& name) {
  try {
    auto proxy = sdbus::createProxy(connection_->bus(), bus_name_, object_path_);
    auto call = proxy->createMethodCall(wire::kDispatchInterface, "GetIDsOfNames");
    call << name;
    auto reply = proxy->callMethod(call);
    int32_t dispid = 0;
    reply >> dispid;
    return dispid;
  } catch (const sdbus::Error& e) {
    throw ObjectCallError(*connection_, e);
  }
}

Variant DispatchObject::Invoke(int32_t dispid, const std::vector<Variant>& args) {
  std::vector<sdbus::Variant> bus_args;
  bus_args.reserve(args.size());
  for (const Variant& arg : args) bus_args.push_back(wire::ToBus(arg));
  try {
    auto proxy = sdbus::createProxy(connection_->bus(), bus_name_, object_path_);
    auto call = proxy->createMethodCall(wire::kDispatchInterface, "Invoke");
    call << dispid << bus_args;
    auto reply = proxy->callMethod(call, kCallTimeoutUsec);
    sdbus::Variant result;
    reply >> result;
    return wire::FromBus(result);
  } catch (const sdbus::Error& e) {
    throw ObjectCallError(*connection_, e);
  }
}

}  // namespace halvex::platform::com
