/*
 * Serves the objects of one class from a single poll loop. Run connects, subscribes to clients
 * leaving, registers the factory and then takes the bus name; after that, processPendingRequest
 * calls back into CreateInstance, an object's handlers or OnNameOwnerChanged. These handlers do
 * not destroy a registered object themselves: they put its path in released_, and the loop erases
 * it after the handler has returned. For a server started by the bus, the loop also decides when
 * to end, from end_when_empty_, objects_ and the idle time.
 */
#include "platform/com/local_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/com/dispatch_wire.h"

namespace halvex::platform::com {

// Members are destroyed in reverse order, so object, whose handlers call through target, goes
// before target does. Keep object declared last.
struct LocalServer::Instance {
  std::string owner;  // unique bus name of the client that made it
  std::unique_ptr<DispatchTarget> target;
  std::unique_ptr<sdbus::IObject> object;
};

std::chrono::seconds ActivatedServerIdleTime() {
  constexpr char kVariable[] = "HALVEX_COM_IDLE_SECONDS";
  const char* text = std::getenv(kVariable);
  if (text == nullptr || *text == '\0') return std::chrono::minutes(1);
  const char* end = text + std::strlen(text);
  int seconds = 0;
  const auto [last, error] = std::from_chars(text, end, seconds);
  // from_chars stops at the first character it cannot use, so "60s" fails on last != end; a number
  // too large for int sets error.
  if (error != std::errc() || last != end || seconds < 1 || seconds > 86400) {
    throw ComError(kEFail, std::string(kVariable) +
                               " must be a whole number of seconds from 1 to 86400, not \"" + text +
                               "\"");
  }
  return std::chrono::seconds(seconds);
}

// Throws ComError for a malformed class id or, when embedding, a bad idle time, before there is
// any bus connection. bus_name_ is computed from class_id_, which must stay declared before it.
LocalServer::LocalServer(std::string class_id, DispatchFactory factory, bool embedding)
    : class_id_(std::move(class_id)),
      bus_name_(BusNameForClassId(class_id_)),
      factory_(std::move(factory)),
      embedding_(embedding) {
  if (embedding_) idle_time_ = ActivatedServerIdleTime();
}

LocalServer::~LocalServer() {
  // The objects' bus registrations go before the targets, the targets before the connection.
  objects_.clear();
  bus_driver_.reset();
  factory_object_.reset();
  bus_.reset();
}

std::string LocalServer::CreateInstance() {
  // A server started for a client ends after the client's first creation even when it fails.
  end_when_empty_ = true;
  // The message being processed is the client's creation call, so its sender is the client's
  // unique name. Release and OnNameOwnerChanged compare against it later.
  const std::string owner = factory_object_->getCurrentlyProcessedMessage()->getSender();
  std::unique_ptr<DispatchTarget> target;
  try {
    target = factory_();
  } catch (const ComError& e) {
    throw wire::ToBusError(e.hresult(), e.what());
  } catch (const std::exception& e) {
    throw wire::ToBusError(kEUnexpected, e.what());
  }
  // Numbers are not reused while the server runs: after ".../Object1" comes ".../Object2", even if
  // the first is gone, so a stale path cannot reach a newer object.
  const std::string path = std::string(wire::kObjectPathPrefix) + std::to_string(next_object_++);
  auto instance = std::make_unique<Instance>();
  instance->owner = owner;
  instance->target = std::move(target);
  instance->object = sdbus::createObject(*bus_, path);
  // The handlers keep this raw pointer. Moving the unique_ptr into objects_ leaves the Instance at
  // its address, and the handlers are owned by the Instance's own object.
  Instance* self = instance.get();
  sdbus::IObject& object = *instance->object;
  object.registerMethod("GetIDsOfNames")
      .onInterface(wire::kDispatchInterface)
      .withInputParamNames("name")
      .withOutputParamNames("dispid")
      .implementedAs([self](const std::string& name) -> int32_t {
        try {
          return self->target->GetIdOfName(name);
        } catch (const ComError& e) {
          throw wire::ToBusError(e.hresult(), e.what());
        } catch (const std::exception& e) {
          throw wire::ToBusError(kEFail, e.what());
        }
      });
  object.registerMethod("Invoke")
      .onInterface(wire::kDispatchInterface)
      .withInputParamNames("dispid", "args")
      .withOutputParamNames("result")
      .implementedAs([self](int32_t dispid, const std::vector<sdbus::Variant>& bus_args) {
        // The arguments are converted inside the try, so that an unsupported type reaches the
        // client as its HRESULT like any failure of the method.
        try {
          std::vector<Variant> args;
          args.reserve(bus_args.size());
          for (const sdbus::Variant& arg : bus_args) args.push_back(wire::FromBus(arg));
          return wire::ToBus(self->target->Invoke(dispid, args));
        } catch (const ComError& e) {
          throw wire::ToBusError(e.hresult(), e.what());
        } catch (const std::exception& e) {
          throw wire::ToBusError(kEFail, e.what());
        }
      });
  object.registerMethod("Release")
      .onInterface(wire::kDispatchInterface)
      .implementedAs([this, self, path]() {
        const std::string caller = self->object->getCurrentlyProcessedMessage()->getSender();
        if (caller != self->owner) {
          throw wire::ToBusError(kEInvalidArg, "The object belongs to another client");
        }
        // Only noted here, since erasing the Instance now would destroy the handler that is
        // running.
        released_.push_back(path);
      });
  object.finishRegistration();
  objects_.emplace(path, std::move(instance));
  // A client that left while its creation waited here was missed by OnNameOwnerChanged.
  if (!ClientOnBus(owner)) released_.push_back(path);
  return path;
}

void LocalServer::OnNameOwnerChanged(const std::string& name, const std::string& new_owner) {
  // Only a unique name, which starts with ':', that has lost its owner means a client has left.
  // Well-known names changing hands do not matter, as owners are recorded by unique name.
  if (!new_owner.empty() || name.empty() || name[0] != ':') return;
  for (const auto& [path, instance] : objects_) {
    if (instance->owner == name) released_.push_back(path);
  }
}

bool LocalServer::ClientOnBus(const std::string& client) {
  try {
    auto call = bus_driver_->createMethodCall("org.freedesktop.DBus", "NameHasOwner");
    call << client;
    auto reply = bus_driver_->callMethod(call);
    bool has_owner = true;
    reply >> has_owner;
    return has_owner;
  } catch (const sdbus::Error&) {
    return true;  // unknown: the client's leaving will still release the object
  }
}

void LocalServer::DestroyReleased() {
  // Erasing by key ignores a path that is no longer in the map, so a path noted twice does no
  // harm.
  for (const std::string& path : released_) objects_.erase(path);
  released_.clear();
}

void LocalServer::Run() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked signals stay pending for signalfd; otherwise their default action would end the
  // process without destroying the objects.
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    throw ComError(kEFail, std::string("sigprocmask: ") + std::strerror(errno));
  }
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) throw ComError(kEFail, std::string("signalfd: ") + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } signal_fd_closer{signal_fd};

  bus_ = wire::ConnectToBus();
  try {
    // A client that leaves the bus releases its objects.
    bus_driver_ = sdbus::createProxy(*bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // Subscribed before the name is taken, so that departures are already watched when the first
    // object is made.
    bus_driver_->registerSignalHandler("org.freedesktop.DBus", "NameOwnerChanged",
                                       [this](sdbus::Signal& signal) {
                                         std::string name, old_owner, new_owner;
                                         signal >> name >> old_owner >> new_owner;
                                         OnNameOwnerChanged(name, new_owner);
                                       });
    bus_driver_->finishRegistration();

    factory_object_ = sdbus::createObject(*bus_, wire::kFactoryPath);
    factory_object_->registerMethod("CreateInstance")
        .onInterface(wire::kFactoryInterface)
        .withOutputParamNames("object")
        .implementedAs([this]() { return sdbus::ObjectPath(CreateInstance()); });
    factory_object_->finishRegistration();
    // Taken last: from here on the bus routes creations to this process, and the factory must be
    // there to answer them.
    bus_->requestName(bus_name_);
    name_owned_ = true;
  } catch (const sdbus::Error& e) {
    throw ComError(kCoEServerExecFailure, "Cannot serve " + bus_name_ + ": " + e.getMessage());
  }

  // A server the bus started for a message that was no creation (or for a client that left
  // before it asked) would otherwise wait for ever.
  const auto idle_end = std::chrono::steady_clock::now() + idle_time_;
  for (;;) {
    while (bus_->processPendingRequest()) {
      // Done after each request, so that a call following a Release no longer finds the object.
      DestroyReleased();
    }
    DestroyReleased();
    if (embedding_ && !end_when_empty_ && std::chrono::steady_clock::now() >= idle_end) {
      end_when_empty_ = true;
    }
    if (embedding_ && end_when_empty_ && objects_.empty()) {
      // The first time round the name is given back and the queue drained again; the second time,
      // with still no object, the loop ends here. If a queued creation made an object, the server
      // lives on without the name until that object is released; its client calls the unique name.
      if (!name_owned_) break;
      // Give the name back first: a creation the bus routed to us before that is already
      // queued here and is served; later ones make the bus start a new server.
      ReleaseName();
      continue;
    }

    const sdbus::IConnection::PollData poll_data = bus_->getEventLoopPollData();
    int timeout_ms = -1;
    if (poll_data.timeout_usec != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_usec = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
      // The bus's deadline is an absolute monotonic time in microseconds. The wait is rounded up,
      // 1500 us becoming 2 ms, so that poll does not wake just short of it. The cap of 60000 ms
      // keeps the value within int; waking early only repeats the calculation.
      timeout_ms = poll_data.timeout_usec <= now_usec
                       ? 0
                       : static_cast<int>(std::min<uint64_t>(
                             (poll_data.timeout_usec - now_usec + 999) / 1000, 60000));
    }
    if (embedding_ && !end_when_empty_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(idle_end - std::chrono::steady_clock::now());
      // Clamped at zero because a negative timeout would make poll wait without limit once
      // idle_end has passed.
      const int idle_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
      // A negative timeout_ms means the bus has no deadline, and std::min would wrongly prefer it
      // to the idle time.
      timeout_ms = timeout_ms < 0 ? idle_ms : std::min(timeout_ms, idle_ms);
    }
    pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {signal_fd, POLLIN, 0}};
    // An interrupted poll reports no events, so the loop just goes round again.
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      throw ComError(kEFail, std::string("poll: ") + std::strerror(errno));
    }
    // Either stop signal ends the loop even while objects live; they are destroyed below.
    if (fds[1].revents & POLLIN) break;
  }
  objects_.clear();
  ReleaseName();
}

void LocalServer::ReleaseName() {
  if (!name_owned_) return;
  // Cleared before the call, so that a failed release is not tried again and the call at the end
  // of Run does nothing if the loop already gave the name back.
  name_owned_ = false;
  try {
    bus_->releaseName(bus_name_);
  } catch (const sdbus::Error&) {
    // The connection is closing anyway.
  }
}

}  // namespace halvex::platform::com
