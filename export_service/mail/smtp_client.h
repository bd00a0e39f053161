// The SMTP client of the gateway, on libcurl: one connection to one server, kept open between
// requests, with implicit TLS or STARTTLS through OpenSSL when asked.
//
// Requests: Open (connect, greeting, EHLO, AUTH when an account is given, NOOP), Mail (MAIL
// FROM, RCPT TO per recipient, DATA with the letter's message text), Quit (QUIT, when a session
// is open). A request that needs a session opens one when there is none (libcurl closes the
// connection after a failed transfer). Every command sent and every reply received is handed
// to the display callback with "> " or "< " in front, except lines that carry the account's
// user name or password (smtp_display_filter.h).
//
// TLS: TLS 1.2 or later with OpenSSL's default ciphers; the server's certificate chain and its
// name are verified against the given CA file or the system's store.
//
// Threads: one thread at a time; the display callback runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "export_service/mail/letter.h"
#include "export_service/mail/smtp_display_filter.h"

namespace halvex {

struct SmtpClientSettings {
  std::string host;
  std::string port;  // decimal text
  std::string user_name;
  std::string password;
  std::uint8_t auth_type = 0;  // 0 none, 1 PLAIN, 2 LOGIN; another value: none
  bool use_tls = false;        // implicit TLS
  bool require_starttls = false;
  std::string ca_file;        // empty: the system's store
  long timeout_seconds = 15;  // connecting, and waiting for each reply
};

// The outcome of one request. On failure, error_code is the server's reply code when the
// server refused, 0 when the letter could not be prepared (nothing was sent), else libcurl's
// error number; message is the server's reply or the error's text; login_refused tells that the
// server refused the account (its answer to AUTH).
struct SmtpResult {
  bool ok = true;
  int error_code = 0;
  std::string message;
  bool login_refused = false;
};

class SmtpClient {
 public:
  using DisplayCallback = std::function<void(const std::string& line)>;

  // Throws std::invalid_argument for a host or port that cannot be used in a mail URL, and
  // std::runtime_error when libcurl cannot be set up.
  SmtpClient(const SmtpClientSettings& settings, DisplayCallback display);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  SmtpResult Open();
  // The envelope sender is the letter's FromName, the recipients are the addresses of its To.
  SmtpResult Mail(const TLetter& letter);
  SmtpResult Quit();

 private:
  struct Handle;
  struct Callbacks;  // libcurl's callbacks, with its own types
  friend struct Callbacks;

  SmtpResult Perform();
  void Display(bool sent, const char* data, size_t size);

  std::unique_ptr<Handle> handle_;
  DisplayCallback display_;
  SmtpDisplayFilter filter_;
  std::string domain_;
  // The first refusal (a reply of 400 or more) of the running request: its cause.
  std::string refusal_;
  int refusal_code_ = 0;
  std::string partial_in_;
  std::string read_error_;
};

}  // namespace halvex
