#include "http_intake_service/halvex_mervo_server_controller.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include "common/setting_line.h"
#include "common/settings.h"
#include "http_intake_service/remote_request_functions.h"

namespace halvex {

namespace rc = platform::remote_call;

namespace {

std::string PeerText(const rc::PeerInfo& peer) {
  return peer.address + ":" + std::to_string(peer.port);
}

// The listen error without the library's source location, which means nothing to an
// administrator. The service runs as the system's unprivileged user: a port below 1024 is
// refused for want of the privilege, and the text says which setting to mend.
std::string ListenErrorText(uint16_t port, const boost::system::system_error& e) {
  std::string text = "Cannot listen on port " + std::to_string(port) + ": " + e.code().message();
  if (e.code() == boost::system::errc::permission_denied && port < 1024) {
    text +=
        "; a port below 1024 needs a privilege that the service's account does not have: "
        "set " +
        std::string(kHTTPMervoServerPort) + " to a port from 1024 up";
  }
  return text;
}

[[noreturn]] void ThrowListenError(uint16_t port, const boost::system::system_error& e) {
  throw std::runtime_error(ListenErrorText(port, e));
}

}  // namespace

THalvexMervoServerController::THalvexMervoServerController(Journal& journal,
                                                           boost::asio::io_context& main_loop,
                                                           int server_threads)
    : journal_(journal), main_loop_(&main_loop), server_threads_(server_threads) {}

THalvexMervoServerController::THalvexMervoServerController(Journal& journal)
    : journal_(journal), server_threads_(kServerThreads) {}

THalvexMervoServerController::~THalvexMervoServerController() { StopServerAndFreeModel(); }

platform::ServiceProperties THalvexMervoServerController::Properties() {
  platform::ServiceProperties properties;
  properties.name = kHttpIntakeServiceName;
  properties.display_name = kHttpIntakeDisplayName;
  return properties;
}

platform::ServiceHandlers THalvexMervoServerController::Handlers() {
  platform::ServiceHandlers handlers;
  handlers.on_create = [this](platform::Service& service) {
    if (!main_loop_) main_loop_ = &service.io_context();
  };
  handlers.on_start = [this](platform::Service&, bool& started) { ServiceStart(started); };
  handlers.on_pause = [this](platform::Service&, bool& paused) { ServicePause(paused); };
  handlers.on_continue = [this](platform::Service&, bool& continued) {
    ServiceContinue(continued);
  };
  handlers.on_stop = [this](platform::Service&, bool& stopped) { ServiceStop(stopped); };
  return handlers;
}

void THalvexMervoServerController::ServiceStart(bool& started) {
  started = false;
  StopServerAndFreeModel();  // nothing of an earlier start may linger
  auto model = std::make_shared<TdmHalvexMervoServerModel>(journal_);
  const int32_t port = model->HttpPort();
  // A start that a setting refuses says so in the journal too, with the setting, before the
  // framework reports the failed start.
  const auto refuse = [&model](const std::string& error, const std::string& setting_line) {
    model->WriteLog("Error. " + error, true);
    model->WriteLog(setting_line, true);
    throw std::runtime_error(error);
  };
  if (port < 1 || port > 65535) {
    refuse("The HTTP port " + std::to_string(port) + " is not a valid port",
           SettingLine(SettingsKey, kHTTPMervoServerPort, port));
  }
  // Without a shared secret the key set-up travels in clear and any client could call.
  if (model->SecureKeyBytes().empty()) {
    refuse("The SecureKey setting is empty; the remote calls need it",
           SettingLine(SettingsKey, kSecureKey, ""));
  }

  rc::ServerOptions options;
  options.port = static_cast<uint16_t>(port);
  options.threads = server_threads_;
  options.module.module_path = kModulePath;
  options.module.secure_key = model->SecureKeyBytes();
  options.module.key_length = 16;
  options.events.client_connected = [this](const rc::PeerInfo& p) { OnClientConnected(p); };
  options.events.client_disconnected = [this](const rc::PeerInfo& p) { OnClientDisconnected(p); };
  options.events.invalid_request = [this](const rc::PeerInfo& p) { OnInvalidRequest(p); };
  options.events.error = [this](const std::string& message) { OnServerError(message); };
  rc::FunctionRegistry functions;
  RegisterRequestFunctions(functions, *model);
  auto server = std::make_unique<rc::Server>(std::move(options), std::move(functions));

  {
    std::lock_guard lock(model_mutex_);
    model_ = model;
  }
  try {
    server->Start();
  } catch (const boost::system::system_error& e) {
    {
      std::lock_guard lock(model_mutex_);
      model_.reset();
    }
    refuse(ListenErrorText(static_cast<uint16_t>(port), e),
           SettingLine(SettingsKey, kHTTPMervoServerPort, port));
  } catch (...) {
    std::lock_guard lock(model_mutex_);
    model_.reset();
    throw;
  }
  http_server_ = std::move(server);
  port_ = static_cast<uint16_t>(port);
  model->WriteLog("Halvex Mervo Server started listen port " + std::to_string(port_), true);
  started = true;
}

void THalvexMervoServerController::ServicePause(bool& paused) {
  if (http_server_) http_server_->Pause();
  if (auto model = Model()) model->WriteLog("Halvex Mervo Server paused", true);
  paused = true;
}

void THalvexMervoServerController::ServiceContinue(bool& continued) {
  continued = false;
  if (http_server_) {
    try {
      http_server_->Continue();
    } catch (const boost::system::system_error& e) {
      ThrowListenError(port_, e);
    }
  }
  if (auto model = Model()) model->WriteLog("Halvex Mervo Server resumed", true);
  continued = true;
}

void THalvexMervoServerController::ServiceStop(bool& stopped) {
  stopped = true;
  if (http_server_) http_server_->Pause();
  if (auto model = Model()) {
    model->WriteLog("Halvex Mervo Server stoped listen port " + std::to_string(port_), true);
  }
  StopServerAndFreeModel();
}

void THalvexMervoServerController::StopServerAndFreeModel() {
  // The server's Stop returns once no call is running or waiting for the database lock and
  // every connection is closed; only then may the model go.
  if (http_server_) {
    http_server_->Stop();
    http_server_.reset();
  }
  std::lock_guard lock(model_mutex_);
  model_.reset();
}

std::shared_ptr<TdmHalvexMervoServerModel> THalvexMervoServerController::Model() const {
  std::lock_guard lock(model_mutex_);
  return model_;
}

uint16_t THalvexMervoServerController::Port() const { return port_; }

void THalvexMervoServerController::OnClientConnected(const rc::PeerInfo& peer) {
  WriteOnMainThread("Client connected (" + PeerText(peer) + ")");
}

void THalvexMervoServerController::OnClientDisconnected(const rc::PeerInfo& peer) {
  WriteOnMainThread("Client disconnected (" + PeerText(peer) + ")");
}

void THalvexMervoServerController::OnInvalidRequest(const rc::PeerInfo& peer) {
  WriteOnMainThread("Error! Invalid request from " + PeerText(peer));
}

void THalvexMervoServerController::OnServerError(const std::string& message) {
  if (auto model = Model()) model->WriteLog("Error: " + message, false);
}

void THalvexMervoServerController::WriteOnMainThread(std::string text) {
  std::shared_ptr<TdmHalvexMervoServerModel> model = Model();
  if (!model || !model->ExtendedLogs()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> written = done->get_future();
  if (!main_loop_) return;
  boost::asio::post(*main_loop_, [model, done, text = std::move(text)]() mutable {
    model->WriteLog(text, false);
    model.reset();  // the stop that waits for this line may free the model right after it
    done->set_value();
  });
  // A main loop that has ended never runs the line; the server's thread must not hang on it.
  while (written.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (main_loop_->stopped()) return;
  }
}

}  // namespace halvex
