/*
 * Talks to an SMTP server through one libcurl handle, which can keep its connection from one call
 * to the next. The constructor sets the lasting options; Open, Mail and Quit set those of their
 * own command and run it through Perform, which makes the result. Meanwhile libcurl calls back:
 * Read supplies the message and Debug passes the dialogue to Display, which notes the first
 * refusal and shows the lines the filter allows. The calls share this state, so they must not
 * overlap.
 */
#include "export_service/mail/smtp_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "export_service/mail/letter_address.h"
#include "export_service/mail/letter_message.h"

namespace halvex {
namespace {

// Clients may be made in several threads, but the global setup must run once. If it throws, the
// flag stays unset and the next client tries again.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl cannot be initialised");
    }
  });
}

// Host names, IPv4 and bracketed or bare IPv6 addresses; nothing that could change the URL.
std::string UrlHost(const std::string& host) {
  if (host.empty()) throw std::invalid_argument("The SMTP server is not set");
  bool has_colon = false;
  for (unsigned char c : host) {
    bool ok = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
              c == ']' || c == '%';
    if (!ok) throw std::invalid_argument("Invalid SMTP server name: " + host);
    if (c == ':') has_colon = true;
  }
  if (host.front() == '[') {
    if (host.back() != ']') throw std::invalid_argument("Invalid SMTP server name: " + host);
    return host;
  }
  if (host.find_first_of("[]") != std::string::npos) {
    throw std::invalid_argument("Invalid SMTP server name: " + host);
  }
  // A host with a colon is taken for a bare IPv6 address and put in brackets, or its colons would
  // be read as the start of the port: "::1" becomes "[::1]".
  return has_colon ? "[" + host + "]" : host;
}

int UrlPort(const std::string& port) {
  // At most five digits, so stoi cannot overflow. "99999" passes here and fails the range test; a
  // text that is no number becomes 0 and fails it too.
  bool digits = !port.empty() && port.size() <= 5;
  for (unsigned char c : port) digits = digits && std::isdigit(c);
  int value = digits ? std::stoi(port) : 0;
  if (value < 1 || value > 65535) throw std::invalid_argument("Invalid SMTP port: " + port);
  return value;
}

// The name goes into the URL's path and the Message-ID, so one with other characters gives way to
// "localhost". The last byte of the buffer is never written and ends the text.
std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "localhost";
  std::string text = name;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '-') return "localhost";
  }
  return text;
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

}  // namespace

// Owns what libcurl uses during a transfer. libcurl does not copy the recipient list, so it must
// outlive the transfers that use it, and the message must last while Read draws on it.
struct SmtpClient::Handle {
  CURL* curl = nullptr;
  curl_slist* recipients = nullptr;
  std::unique_ptr<LetterMessage> message;
  char error[CURL_ERROR_SIZE] = {};

  ~Handle() {
    // The session's QUIT has been sent by Quit(); what libcurl sends here goes nowhere visible.
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(recipients);
  }
};

struct SmtpClient::Callbacks {
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* client = static_cast<SmtpClient*>(self);
    // Just the protocol lines are passed on; the message data and libcurl's own remarks are not.
    if (type == CURLINFO_HEADER_OUT) client->Display(true, data, size);
    if (type == CURLINFO_HEADER_IN) client->Display(false, data, size);
    return 0;
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* self) {
    auto* client = static_cast<SmtpClient*>(self);
    // An exception must not pass through libcurl's C code. Its text is kept for Perform, and the
    // abort code ends the transfer.
    try {
      if (!client->handle_->message) return 0;
      return client->handle_->message->Read(buffer, size * count);
    } catch (const std::exception& e) {
      client->read_error_ = e.what();
      return CURL_READFUNC_ABORT;
    }
  }

  // Claims all the bytes as taken; a smaller count would make libcurl fail the transfer.
  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
};

SmtpClient::SmtpClient(const SmtpClientSettings& settings, DisplayCallback display)
    : handle_(std::make_unique<Handle>()),
      display_(std::move(display)),
      filter_(settings.user_name, settings.password),
      domain_(LocalHostName()) {
  // Host and port are checked before they are put into the URL.
  const std::string host = UrlHost(settings.host);
  const int port = UrlPort(settings.port);
  InitCurlOnce();
  // handle_ owns the libcurl handle from here on, so it is freed even when a later Check throws
  // out of the constructor.
  handle_->curl = curl_easy_init();
  if (!handle_->curl) throw std::runtime_error("libcurl cannot make a handle");
  CURL* curl = handle_->curl;

  // The URL's path is the name this host gives in EHLO.
  const std::string url = std::string(settings.use_tls ? "smtps://" : "smtp://") + host + ":" +
                          std::to_string(port) + "/" + domain_;
  Check(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps"));
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error));
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.timeout_seconds));
  // Limits the wait for a server reply. No limit is set on the whole transfer, so a large
  // attachment may take longer.
  Check(curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings.timeout_seconds));
  Check(curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L));
  // libcurl calls the debug function just while this is on. Besides the display, the server's
  // refusal code in Perform depends on it.
  Check(curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Callbacks::Debug));
  // libcurl keeps this pointer, so the object must stay at its address.
  Check(curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this));
  Check(curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Callbacks::Read));
  Check(curl_easy_setopt(curl, CURLOPT_READDATA, this));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Callbacks::Discard));

  // TLS: OpenSSL's default ciphers, nothing older than TLS 1.2, the peer verified.
  Check(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  // 2 requires the certificate to name the host connected to.
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!settings.ca_file.empty()) {
    Check(curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str()));
  }
  // Makes the transfer fail when the connection cannot be upgraded to TLS. With smtps the
  // connection is encrypted from its start, so this is not needed.
  if (!settings.use_tls && settings.require_starttls) {
    Check(curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
  }

  // 1 and 2 fix the login mechanism instead of leaving the choice to libcurl; with another value
  // no user name or password is given to it.
  const char* mechanism = settings.auth_type == 1   ? "AUTH=PLAIN"
                          : settings.auth_type == 2 ? "AUTH=LOGIN"
                                                    : nullptr;
  if (mechanism) {
    Check(curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user_name.c_str()));
    Check(curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str()));
    Check(curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, mechanism));
  }
}

SmtpClient::~SmtpClient() {
  // libcurl may still talk to the server while it closes the connection; nothing of that
  // may reach this object's members, which are gone by then.
  curl_easy_setopt(handle_->curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(handle_->curl, CURLOPT_DEBUGFUNCTION, nullptr);
  handle_.reset();
}

void SmtpClient::Display(bool sent, const char* data, size_t size) {
  std::string text(data, size);
  if (!sent) {
    // Replies may come in pieces; only whole lines are shown.
    partial_in_ += text;
    text.clear();
    // If "250-SI" arrives and then "ZE" with its line break, the first call shows nothing and the
    // second shows "250-SIZE".
    size_t end = partial_in_.rfind('\n');
    if (end == std::string::npos) return;
    text = partial_in_.substr(0, end + 1);
    partial_in_.erase(0, end + 1);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The first reply of 400 or more is kept and later ones do not replace it, so "550 No such
    // user" gives code 550 with the whole line as its text. This comes before the filter, so a
    // line that is not shown still counts.
    if (!sent && refusal_code_ == 0 && line.size() >= 3 &&
        std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2]))) {
      int code = std::stoi(line.substr(0, 3));
      if (code >= 400) {
        refusal_code_ = code;
        refusal_ = line;
      }
    }
    bool allowed = sent ? filter_.AllowCommand(line) : filter_.AllowReply(line);
    if (allowed && display_) display_((sent ? "> " : "< ") + line);
  }
}

SmtpResult SmtpClient::Perform() {
  // Cleared before the transfer, so that an earlier command's failure is not reported for this
  // one.
  refusal_.clear();
  refusal_code_ = 0;
  partial_in_.clear();
  read_error_.clear();
  handle_->error[0] = '\0';
  CURLcode code = curl_easy_perform(handle_->curl);
  // Closes the attachments still open, whatever the outcome.
  handle_->message.reset();
  SmtpResult result;
  if (code == CURLE_OK) return result;
  result.ok = false;
  result.login_refused = code == CURLE_LOGIN_DENIED;
  // The most exact cause wins: an attachment's read error, which libcurl would report just as an
  // abort, then the server's own reply, then libcurl's error. error_code is thus a libcurl code or
  // an SMTP reply code.
  if (!read_error_.empty()) {
    result.error_code = code;
    result.message = read_error_;
  } else if (refusal_code_ != 0) {
    result.error_code = refusal_code_;
    result.message = refusal_;
  } else {
    result.error_code = code;
    result.message = handle_->error[0] ? handle_->error : curl_easy_strerror(code);
  }
  return result;
}

// NOOP makes libcurl connect, greet the server and log in without sending a letter, so a bad
// server or login shows before the first one.
SmtpResult SmtpClient::Open() {
  CURL* curl = handle_->curl;
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  // With recipients set, libcurl would add an address to the command.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, nullptr);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  return Perform();
}

SmtpResult SmtpClient::Mail(const TLetter& letter) {
  SmtpResult result;
  try {
    std::vector<std::string> recipients = ParseAddressList(letter.To());
    if (recipients.empty()) throw std::invalid_argument("The letter has no recipient");
    std::vector<std::string> senders = ParseAddressList(letter.FromName());
    if (senders.size() > 1) throw std::invalid_argument("Invalid sender: " + letter.FromName());
    // The list of the previous letter is freed here, and not after its transfer, because the
    // handle still points to it until a new one is set.
    curl_slist_free_all(handle_->recipients);
    handle_->recipients = nullptr;
    for (const auto& address : recipients) {
      curl_slist* list = curl_slist_append(handle_->recipients, ("<" + address + ">").c_str());
      // A failed append leaves the old list intact and still owned by handle_.
      if (!list) throw std::runtime_error("out of memory");
      handle_->recipients = list;
    }
    // An empty envelope sender is the null path "<>".
    const std::string from = "<" + (senders.empty() ? std::string() : senders.front()) + ">";
    handle_->message = std::make_unique<LetterMessage>(letter, domain_);
    CURL* curl = handle_->curl;
    // Removes the NOOP set by Open, which would otherwise stay in force for this transfer.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    // libcurl copies this text, so the local string may go; the recipient list below is not
    // copied.
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, handle_->recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  } catch (const std::exception& e) {
    // Nothing was sent: the failure is the letter's own, with no code from a server.
    handle_->message.reset();
    result.ok = false;
    result.message = e.what();
    return result;
  }
  return Perform();
}

SmtpResult SmtpClient::Quit() {
  CURL* curl = handle_->curl;
  curl_socket_t socket = CURL_SOCKET_BAD;
  // No open session (libcurl closed it after a failure): there is nothing to quit.
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return {};
  }
  // Undoes the options of the last Mail, so that QUIT goes out as a plain command without a
  // message.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, nullptr);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "QUIT");
  return Perform();
}

}  // namespace halvex
