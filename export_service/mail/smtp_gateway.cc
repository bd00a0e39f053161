#include "export_service/mail/smtp_gateway.h"

#include <unistd.h>

#include <exception>
#include <thread>

#include "export_service/mail/smtp_client.h"

namespace halvex {

TSmtpGateway::TSmtpGateway() = default;

TSmtpGateway::~TSmtpGateway() = default;

TLetter& TSmtpGateway::AddLetter(std::unique_ptr<TLetter> letter) {
  // The letter reports through the log callback as it is now; its errors are swallowed too.
  letter->SetOnReport([log = FOnLog](const std::string& text) {
    if (!log) return;
    try {
      log(text);
    } catch (...) {
    }
  });
  FLetters.push_back(std::move(letter));
  return *FLetters.back();
}

void TSmtpGateway::Resume(std::unique_ptr<TSmtpGateway> gateway) {
  std::thread thread([gateway = std::move(gateway)]() mutable {
    gateway->Execute();
    EndedCallback ended = std::move(gateway->FOnEnded);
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
  if (!FOnLog) return;
  try {
    FOnLog(std::to_string(gettid()) + " " + text);
  } catch (...) {
  }
}

void TSmtpGateway::Failed(const TLetter* letter) {
  if (!FOnFailed) return;
  try {
    FOnFailed(letter);
  } catch (const std::exception& e) {
    LogLine(std::string("Error: ") + e.what());
  } catch (...) {
    LogLine("Error: unknown error in the failure callback");
  }
}

void TSmtpGateway::Sent(const TLetter& letter) {
  if (!FOnSent) return;
  try {
    FOnSent(letter);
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
    Failed(nullptr);
    return;
  }
  next_request_ = Request::kOpen;
  try {
    while (running_) {
      const Request request = next_request_;
      SmtpResult result;
      switch (request) {
        case Request::kOpen:
          result = FClient->Open();
          break;
        case Request::kMail:
          result = FClient->Mail(*FCurrent);
          break;
        case Request::kQuit:
          result = FClient->Quit();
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
  settings.host = FHost;
  settings.port = FPort;
  settings.user_name = FUserName;
  settings.password = FPassword;
  settings.auth_type = FAuthType;
  settings.use_tls = FUseTls;
  settings.require_starttls = FRequireStartTls;
  settings.ca_file = FCaFile;
  settings.timeout_seconds = timeout_seconds_;
  FClient = std::make_unique<SmtpClient>(settings,
                                         [this](const std::string& line) { SmtpDisplay(line); });
  if (FPort == "465" && !FUseTls) {
    LogLine("Warning: TLS disabled");
    Failed(nullptr);
  }
}

void TSmtpGateway::SendNextLetter() {
  if (FLetters.empty()) {
    next_request_ = Request::kQuit;
    return;
  }
  FCurrent = std::move(FLetters.front());
  FLetters.pop_front();
  next_request_ = Request::kMail;
}

void TSmtpGateway::SmtpDisplay(const std::string& text) {
  if (FLogEnabled) LogLine(text);
}

void TSmtpGateway::SmtpRequestDone(Request request, const SmtpResult& result) {
  const std::string error =
      "ErrorCode = " + std::to_string(result.error_code) + " " + result.message;
  switch (request) {
    case Request::kOpen:
      if (result.ok) {
        SendNextLetter();
      } else {
        LogLine(error);
        Failed(nullptr);
        EndThread();
      }
      break;
    case Request::kMail:
      if (FCurrent) {
        if (result.ok) {
          FCurrent->ReportSuccess();
          Sent(*FCurrent);
        } else {
          FCurrent->SetErrorCode(static_cast<std::int16_t>(result.error_code));
          FCurrent->SetErrorText(result.message);
          FCurrent->ReportError();
          Failed(FCurrent.get());
        }
        FCurrent.reset();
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
