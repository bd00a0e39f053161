/*
 * Drives a queue of letters through one mail session as a small state machine: Execute runs the
 * request held in next_request_, and SmtpRequestDone reads the result, reports it and picks the
 * next request or stops the loop. A failed open ends the run without a quit and leaves the queued
 * letters unsent, while a failed letter does not hold up those behind it. The state needs no lock
 * because Resume hands sole ownership to the thread that runs the loop.
 */
#include "export_service/mail/smtp_gateway.h"

#include <unistd.h>

#include <exception>
#include <thread>

#include "export_service/mail/smtp_client.h"

namespace halvex {

// Defined here, as is the destructor, because the unique_ptr to SmtpClient needs the complete
// type, which the header only declares.
TSmtpGateway::TSmtpGateway() = default;

TSmtpGateway::~TSmtpGateway() = default;

TLetter& TSmtpGateway::AddLetter(std::unique_ptr<TLetter> letter) {
  // The letter reports through the log callback as it is now; its errors are swallowed too.
  letter->SetOnReport([log = on_log_](const std::string& text) {
    if (!log) return;
    try {
      log(text);
    } catch (...) {
    }
  });
  letters_.push_back(std::move(letter));
  return *letters_.back();
}

void TSmtpGateway::Resume(std::unique_ptr<TSmtpGateway> gateway) {
  std::thread thread([gateway = std::move(gateway)]() mutable {
    gateway->Execute();
    // Taken out before the reset, since the callback has to outlive the gateway that holds it.
    EndedCallback ended = std::move(gateway->on_ended_);
    gateway.reset();
    if (ended) {
      try {
        ended();
      } catch (...) {
      }
    }
  });
  thread.detach();
}

void TSmtpGateway::LogLine(const std::string& text) {
  if (!on_log_) return;
  try {
    on_log_(std::to_string(gettid()) + " " + text);
  } catch (...) {
  }
}

// Catching here keeps a receiver's exception out of Execute, whose outer handler would end the
// loop with letters still queued; Sent does the same.
void TSmtpGateway::Failed(const TLetter* letter, SmtpFailure failure) {
  if (!on_failed_) return;
  try {
    on_failed_(letter, failure);
  } catch (const std::exception& e) {
    LogLine(std::string("Error: ") + e.what());
  } catch (...) {
    LogLine("Error: unknown error in the failure callback");
  }
}

void TSmtpGateway::Sent(const TLetter& letter) {
  if (!on_sent_) return;
  try {
    on_sent_(letter);
  } catch (const std::exception& e) {
    LogLine(std::string("Error: ") + e.what());
  } catch (...) {
    LogLine("Error: unknown error in the success callback");
  }
}

void TSmtpGateway::Execute() {
  running_ = true;
  try {
    ConfigureClient();
  } catch (const std::exception& e) {
    // As a failed open: the letters are neither sent nor reported.
    LogLine(e.what());
    Failed(nullptr, SmtpFailure::kServer);
    return;
  }
  next_request_ = Request::kOpen;
  try {
    while (running_) {
      const Request request = next_request_;
      SmtpResult result;
      switch (request) {
        case Request::kOpen:
          result = client_->Open();
          break;
        case Request::kMail:
          // current_ is set here: only SendNextLetter chooses kMail, right after moving a letter
          // into it.
          result = client_->Mail(*current_);
          break;
        case Request::kQuit:
          result = client_->Quit();
          break;
      }
      SmtpRequestDone(request, result);
    }
  } catch (const std::exception& e) {
    LogLine(std::string("Error: ") + e.what());
  }
}

void TSmtpGateway::ConfigureClient() {
  SmtpClientSettings settings;
  settings.host = host_;
  settings.port = port_;
  settings.user_name = user_name_;
  settings.password = password_;
  settings.auth_type = auth_type_;
  settings.use_tls = use_tls_;
  settings.require_starttls = require_start_tls_;
  settings.ca_file = ca_file_;
  settings.timeout_seconds = timeout_seconds_;
  client_ = std::make_unique<SmtpClient>(settings,
                                         [this](const std::string& line) { SmtpDisplay(line); });
  if (port_ == "465" && !use_tls_) {
    LogLine("Warning: TLS disabled");
    Failed(nullptr, SmtpFailure::kServer);
  }
}

// With two letters queued the requests run open, mail, mail, quit: the call after the second
// letter finds the queue empty.
void TSmtpGateway::SendNextLetter() {
  if (letters_.empty()) {
    next_request_ = Request::kQuit;
    return;
  }
  current_ = std::move(letters_.front());
  letters_.pop_front();
  next_request_ = Request::kMail;
}

void TSmtpGateway::SmtpDisplay(const std::string& text) {
  if (log_enabled_) LogLine(text);
}

void TSmtpGateway::SmtpRequestDone(Request request, const SmtpResult& result) {
  // A code of 535 with the message "denied" gives "ErrorCode = 535 denied".
  const std::string error =
      "ErrorCode = " + std::to_string(result.error_code) + " " + result.message;
  switch (request) {
    case Request::kOpen:
      if (result.ok) {
        SendNextLetter();
      } else {
        LogLine(error);
        Failed(nullptr, result.login_refused ? SmtpFailure::kLogin : SmtpFailure::kServer);
        EndThread();
      }
      break;
    case Request::kMail:
      if (current_) {
        if (result.ok) {
          current_->ReportSuccess();
          Sent(*current_);
        } else {
          // Code and text are set before ReportError and the failure callback, which see the
          // letter as it then is.
          current_->SetErrorCode(static_cast<std::int16_t>(result.error_code));
          current_->SetErrorText(result.message);
          current_->ReportError();
          Failed(current_.get(), SmtpFailure::kLetter);
        }
        // Freed only after the callbacks, which were given this very letter and not a copy.
        current_.reset();
      }
      SendNextLetter();
      break;
    case Request::kQuit:
      if (!result.ok) LogLine(error);
      EndThread();
      break;
  }
}

}  // namespace halvex
