// The service object of the HTTP intake service (service name HalvexMervoServerController):
// its four service handlers and the events of its HTTP server.
//
// Start makes the data model (settings, journal, session) and a multi-threaded HTTP server on
// all local addresses and the configured port, serving the two remote functions at
// "/halvex_receiver" with compression and forced encryption under the SecureKey. Pause stops
// listening (running calls finish), continue listens again, stop stops listening, waits until
// no call runs, and frees the model. Each start makes a new model and server, so a start after
// a stop in the same process works.
//
// The connection lines (connected, disconnected, invalid request) are written on the main
// thread: the server's thread hands them to the main loop and waits. They are verbose, so
// nothing is handed over while extended logs are off.
//
// Threads: the handlers are called from one controlling thread (the service thread); the main
// loop must run on another thread while the service runs.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/journal.h"
#include "http_intake_service/halvex_mervo_server_model.h"
#include "platform/remote_call/server.h"
#include "platform/service/service.h"

namespace halvex {

inline constexpr char kHttpIntakeServiceName[] = "HalvexMervoServerController";
inline constexpr char kHttpIntakeDisplayName[] = "Halvex Mervo HTTP Server";
inline constexpr char kModulePath[] = "/halvex_receiver";

class THalvexMervoServerController {
 public:
  static constexpr int kServerThreads = 16;  // the HTTP server's worker threads

  // The program's controller: the connection lines go to the main loop of the service whose
  // handlers (Handlers()) run it, bound when the service is made (on_create).
  // REQUIRES: journal outlives the controller.
  explicit THalvexMervoServerController(Journal& journal);
  // A controller whose handlers are called directly, with its own main loop.
  // REQUIRES: journal and main_loop outlive the controller.
  THalvexMervoServerController(Journal& journal, boost::asio::io_context& main_loop,
                               int server_threads = kServerThreads);
  ~THalvexMervoServerController();  // stops a running server and frees the model
  THalvexMervoServerController(const THalvexMervoServerController&) = delete;
  THalvexMervoServerController& operator=(const THalvexMervoServerController&) = delete;

  // The service handlers. ServiceStart throws when the model cannot be made (journal not
  // openable, settings unreadable) or the port cannot be listened on; nothing is left running
  // then. ServiceContinue throws when the port cannot be listened on again.
  void ServiceStart(bool& started);
  void ServicePause(bool& paused);
  void ServiceContinue(bool& continued);
  void ServiceStop(bool& stopped);

  // The registration of the service, and handlers bound to this controller.
  static platform::ServiceProperties Properties();
  platform::ServiceHandlers Handlers();

  // For tests and diagnosis: the model while the service runs (null otherwise; any thread)
  // and the port listened on (the controlling thread).
  std::shared_ptr<TdmHalvexMervoServerModel> Model() const;
  uint16_t Port() const;

 private:
  void OnClientConnected(const platform::remote_call::PeerInfo& peer);
  void OnClientDisconnected(const platform::remote_call::PeerInfo& peer);
  void OnInvalidRequest(const platform::remote_call::PeerInfo& peer);
  void OnServerError(const std::string& message);
  // Writes a verbose line on the main thread and waits until it is written.
  void WriteOnMainThread(std::string text);
  void StopServerAndFreeModel();

  Journal& journal_;
  boost::asio::io_context* main_loop_ = nullptr;
  const int server_threads_;

  mutable std::mutex model_mutex_;  // model_, read by the event handlers
  std::shared_ptr<TdmHalvexMervoServerModel> model_;
  std::unique_ptr<platform::remote_call::Server> http_server_;
  uint16_t port_ = 0;
};

}  // namespace halvex
