// The server side of COM over D-Bus: a program that serves one creatable class (an
// out-of-process automation server).
//
// The server owns the class's bus name (BusNameForClassId) and offers its class factory there;
// every CreateInstance makes a new object through the factory function and returns its object
// path. An object lives until its client calls Release or leaves the bus. Calls arrive one at a
// time on the thread that runs Run().
//
// Started by the bus (-Embedding) the server ends when its last object is released (or when the
// first creation failed and no object lives), and when it has served no object for the idle
// time (the bus started it for a client that never asked for one; the bus starts it again when
// a client does); started by hand it runs until SIGTERM or SIGINT.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_client.h"

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
}  // namespace sdbus

namespace halvex::platform::com {

// One automation object as its server implements it (IDispatch).
class DispatchTarget {
 public:
  virtual ~DispatchTarget() = default;
  // Throws ComError(DISP_E_UNKNOWNNAME) for a name the object does not know.
  virtual int32_t GetIdOfName(const std::string& name) = 0;
  // Throws ComError (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, ...); any other exception
  // reaches the client as E_FAIL with its text.
  virtual Variant Invoke(int32_t dispid, const std::vector<Variant>& args) = 0;
};

// Makes a new object for one client. A ComError reaches the client with its HRESULT, any other
// exception as E_UNEXPECTED (the object's constructor failed).
using DispatchFactory = std::function<std::unique_ptr<DispatchTarget>()>;

// How long a server the bus started waits for its first object before it ends: the whole
// seconds of $HALVEX_COM_IDLE_SECONDS when set (tests), else a minute. Throws ComError(E_FAIL)
// naming the variable when it holds no whole number from 1 to 86400.
std::chrono::seconds ActivatedServerIdleTime();

class LocalServer {
 public:
  // embedding: the program was started by the bus to serve a client; it then ends when it has
  // served no object for ActivatedServerIdleTime() (read here).
  LocalServer(std::string class_id, DispatchFactory factory, bool embedding);
  ~LocalServer();  // destroys the objects still alive
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Connects to the bus, takes the class's bus name and serves until the end described above.
  // Throws ComError when the bus cannot be reached or the name is owned by another program.
  // REQUIRES: called once, on the main thread (SIGTERM and SIGINT are blocked and taken here).
  void Run();

  size_t object_count() const { return objects_.size(); }

 private:
  struct Instance;

  // Returns the new object's path. Throws sdbus::Error (the client's HRESULT).
  std::string CreateInstance();
  bool ClientOnBus(const std::string& client);
  void OnNameOwnerChanged(const std::string& name, const std::string& new_owner);
  // Objects are destroyed between requests, never inside a call of their own.
  void DestroyReleased();
  void ReleaseName();

  const std::string class_id_;
  const std::string bus_name_;
  DispatchFactory factory_;
  const bool embedding_;
  std::chrono::seconds idle_time_{60};

  std::unique_ptr<sdbus::IConnection> bus_;
  std::unique_ptr<sdbus::IObject> factory_object_;
  std::unique_ptr<sdbus::IProxy> bus_driver_;
  std::map<std::string, std::unique_ptr<Instance>> objects_;  // by object path
  std::vector<std::string> released_;
  uint64_t next_object_ = 1;
  // A creation was asked for, or the idle time passed without one: an activated server ends
  // once no object lives.
  bool end_when_empty_ = false;
  bool name_owned_ = false;
};

}  // namespace halvex::platform::com
