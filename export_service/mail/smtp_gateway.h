// The SMTP gateway: a thread of its own that owns a queue of letters, connects once to a mail
// server, sends the letters one after the other, reports every outcome through callbacks,
// quits and ends, freeing itself. One gateway is made for each mail.
//
// Calling order for a creator: construct; set the callbacks, the server, port, account,
// authentication and TLS choice; for each letter: fill it, AddLetter, then AddAttachment on
// the returned letter for each file (so that a missing file is reported to the log); then
// Resume(std::move(gateway)). The creator must not touch the gateway or its letters after that.
//
// Threads: all callbacks run on the gateway's own thread. A letter handed to a callback is
// valid only during the call; a receiver that acts on another thread copies what it needs.
// Errors thrown by the callbacks are swallowed (the log's) or logged (the others').
//
// What the log receives (each line prefixed with the thread's id and a blank, except the
// letters' own reports): the SMTP dialogue, commands with "> " and replies with "< " in front,
// leaving out every line that carries the account's user name or password; for a failed
// connection "ErrorCode = <code> <message>"; each letter's success or failure report.
// <code> is the server's reply code when the server refused, otherwise libcurl's error number.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "export_service/mail/letter.h"
#include "export_service/mail/smtp_failure.h"

namespace halvex {

class SmtpClient;
struct SmtpResult;

class TSmtpGateway {
 public:
  using LogCallback = std::function<void(const std::string& text)>;
  // The letter whose sending failed (failure kLetter), or nullptr when the connection itself
  // failed (kServer, or kLogin when the server refused the account).
  using FailedCallback = std::function<void(const TLetter* letter, SmtpFailure failure)>;
  using SentCallback = std::function<void(const TLetter& letter)>;
  // Called last, on the gateway's thread, after the gateway and its letters are freed.
  using EndedCallback = std::function<void()>;

  // Authentication kinds of SetAuthType; any other value means none.
  static constexpr std::uint8_t kAuthNone = 0;
  static constexpr std::uint8_t kAuthPlain = 1;
  static constexpr std::uint8_t kAuthLogin = 2;

  // An empty queue, no callbacks, display lines passed to the log.
  TSmtpGateway();
  ~TSmtpGateway();
  TSmtpGateway(const TSmtpGateway&) = delete;
  TSmtpGateway& operator=(const TSmtpGateway&) = delete;

  void SetHost(const std::string& host) { host_ = host; }
  // Decimal text, 1 to 65535; "465" without TLS is warned about and reported as a failure
  // without letter before the connection is tried (the letters are still sent).
  void SetPort(const std::string& port) { port_ = port; }
  void SetUserName(const std::string& user_name) { user_name_ = user_name; }
  void SetPassword(const std::string& password) { password_ = password; }
  void SetAuthType(std::uint8_t auth_type) { auth_type_ = auth_type; }
  // Implicit TLS (smtps): TLS 1.2 or later, the server's certificate chain and name verified.
  void SetUseTls(bool use_tls) { use_tls_ = use_tls; }
  // Without implicit TLS: require STARTTLS (verified like implicit TLS) before anything else.
  void SetRequireStartTls(bool require) { require_start_tls_ = require; }
  // A PEM file of trusted roots in place of the system's store; empty: the system's store.
  void SetCaFile(const std::string& ca_file) { ca_file_ = ca_file; }
  void SetLogEnabled(bool enabled) { log_enabled_ = enabled; }
  // Seconds to wait for the connection and for each reply of the server; 15 by default.
  void SetTimeoutSeconds(long seconds) { timeout_seconds_ = seconds; }

  void SetOnLog(LogCallback callback) { on_log_ = std::move(callback); }
  void SetOnFailed(FailedCallback callback) { on_failed_ = std::move(callback); }
  void SetOnSent(SentCallback callback) { on_sent_ = std::move(callback); }
  void SetOnEnded(EndedCallback callback) { on_ended_ = std::move(callback); }

  // Queues `letter` and sets its report callback to the log callback as it is now. Returns the
  // letter, which the gateway owns from now on. REQUIRES: letter != nullptr.
  TLetter& AddLetter(std::unique_ptr<TLetter> letter);

  // Starts the gateway's thread, which owns the gateway and frees it when it ends.
  // Throws std::system_error when no thread can be made (the gateway is then freed here).
  static void Resume(std::unique_ptr<TSmtpGateway> gateway);

  // Hands "<thread id> " + text to the log callback; errors of the callback are swallowed.
  void LogLine(const std::string& text);

 private:
  enum class Request { kQuit = 6, kOpen = 8, kMail = 9 };

  void Execute();
  void ConfigureClient();
  void SendNextLetter();
  void SmtpDisplay(const std::string& text);
  void SmtpRequestDone(Request request, const SmtpResult& result);
  void Failed(const TLetter* letter, SmtpFailure failure);
  void Sent(const TLetter& letter);
  void EndThread() { running_ = false; }

  std::uint8_t auth_type_ = kAuthNone;
  std::unique_ptr<TLetter> current_;
  FailedCallback on_failed_;
  std::string host_;
  bool log_enabled_ = true;
  bool use_tls_ = false;
  bool require_start_tls_ = false;
  std::string ca_file_;
  std::deque<std::unique_ptr<TLetter>> letters_;
  LogCallback on_log_;
  std::string password_;
  std::string port_;
  std::unique_ptr<SmtpClient> client_;
  SentCallback on_sent_;
  std::string user_name_;
  EndedCallback on_ended_;

  // The request the client is to run next, chosen by the previous request's outcome.
  Request next_request_ = Request::kOpen;
  long timeout_seconds_ = 15;
  bool running_ = false;
};

}  // namespace halvex
