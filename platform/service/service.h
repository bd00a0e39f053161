// A service object: the registration properties and the handlers of one service program, and
// the framework that runs them, as the service framework of the original platform does.
//
// A service program builds one Service with its properties and handlers and hands it, with its
// command line, to RunServiceApplication (service_application.h). Running as a service, three
// threads take part:
//   - the main thread runs io_context() until the service has stopped: the program's timers
//     fire there, and other threads post their work to it;
//   - the service thread runs on_start, then on_execute (by default a loop handling controls),
//     and the on_stop, on_pause and on_continue handlers when those controls arrive;
//   - the control thread receives the manager's controls and signals, answers status queries
//     at once and hands the controls to the service thread.
//
// Framework rules: a handler's flag starts true and the handler may clear it. A failed start
// (flag cleared or exception) is written to the event log with its reason, the reason is left
// for the manager to show (service_paths.h), and the process ends with the state stopped. A failed
// stop (flag cleared or exception) leaves the service in the state it had. A failed pause or
// continue goes back to the previous state. A missing pause or continue handler counts as success:
// the service then only reports the state. Exceptions of handlers are written to the event log as
// "Service failed on <handler>: <message>".
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/eventlog/eventlog.h"
#include "platform/service/service_status.h"

namespace halvex::platform {

struct ServiceProperties {
  std::string name;          // the service name: registry key, event source, control files
  std::string display_name;  // empty: the service name
  uint32_t start_type = kStartAutomatic;
  uint32_t error_control = kErrorControlNormal;
  bool interactive = false;
  bool allow_stop = true;
  bool allow_pause = true;
  uint32_t wait_hint_ms = 5000;
};

class Service;

// Handlers may be left empty. They run on the service thread, except on_create and
// on_after_install, which run on the main thread before anything else.
struct ServiceHandlers {
  std::function<void(Service&)> on_create;         // every mode, before the switches act
  std::function<void(Service&)> on_after_install;  // after registration succeeded
  std::function<void(Service&, bool& started)> on_start;
  std::function<void(Service&, bool& stopped)> on_stop;
  std::function<void(Service&, bool& paused)> on_pause;
  std::function<void(Service&, bool& continued)> on_continue;
  // Runs after a successful start. It must call ProcessRequests until Terminated() (or end by
  // itself, which stops the service without on_stop). Empty: the framework's own loop.
  std::function<void(Service&)> on_execute;
};

class Service {
 public:
  Service(ServiceProperties properties, ServiceHandlers handlers);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const ServiceProperties& properties() const { return properties_; }
  const ServiceHandlers& handlers() const { return handlers_; }
  const std::string& name() const { return properties_.name; }
  std::string DisplayName() const;

  // The main thread's event loop. Usable from on_create on; the framework runs it while the
  // service runs and stops it once the service has stopped. Thread-safe as io_context is.
  boost::asio::io_context& io_context() { return io_context_; }

  // For on_execute (service thread only): handles the controls that have arrived; with
  // `wait_for_control` it first waits until one arrives or the service is terminated.
  void ProcessRequests(bool wait_for_control);
  // True once a stop has succeeded. Any thread.
  bool Terminated() const;

  // The current status as the manager sees it. Any thread.
  ServiceStatus Status() const;

  // Writes an event under the service name, category 0 and event id 0, as the framework does
  // for failed handlers. In the foreground the text is also written to stderr. Any thread.
  void LogMessage(const std::string& text, EventType type = EventType::kError);

  // For on_start when it clears its flag: why the service did not start. The framework writes
  // "Service failed on start: " + reason instead of its general text.
  void ReportStartFailure(const std::string& reason);
  // The event text of a failed start ("Service failed on start: ..."), empty when the start
  // has not failed. Any thread.
  std::string StartFailure() const;

 private:
  friend class ServiceHost;

  struct QueuedControl {
    ServiceControl control;
    ServiceState state_before;
  };

  // Control thread: validates a control against the state and queues it; returns the error
  // number (0 = accepted) and the status after it.
  std::pair<uint32_t, ServiceStatus> AcceptControl(ServiceControl control);
  // Control thread: SIGTERM or SIGINT; a stop that is queued as soon as the state allows.
  void RequestStopBySignal();
  // Service thread: the whole life of the service after the control files are ready.
  void RunServiceThread();
  void HandleControl(const QueuedControl& queued);
  void SetState(ServiceState state);
  void QueueSignalStopLocked();
  ServiceStatus StatusLocked() const;
  enum class HandlerOutcome { kSucceeded, kRefused, kThrew };
  // Runs `body`; an exception is logged as "Service failed on <what>: <message>" and gives false
  // (with that text in `logged` when given).
  bool RunLogged(const char* what, const std::function<void()>& body,
                 std::string* logged = nullptr);
  // Runs a handler with the framework's rules: its flag starts true; a missing handler succeeds.
  HandlerOutcome RunFlagHandler(const std::function<void(Service&, bool&)>& handler,
                                const char* what, std::string* logged = nullptr);

  ServiceProperties properties_;
  ServiceHandlers handlers_;
  boost::asio::io_context io_context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      work_guard_;
  bool echo_events_to_stderr_ = false;  // foreground mode
  bool main_loop_done_ = false;         // main thread only

  mutable std::mutex mutex_;
  std::condition_variable control_arrived_;
  std::deque<QueuedControl> controls_;
  ServiceState state_ = ServiceState::kStartPending;
  bool terminated_ = false;
  bool stop_by_signal_ = false;
  std::string start_failure_reason_;  // from ReportStartFailure
  std::string start_failure_;         // the event text of the failed start
  uint32_t win32_exit_code_ = 0;
  uint32_t service_specific_exit_code_ = 0;
};

}  // namespace halvex::platform
