// How an export run reports its outcome, and the bridge that carries the reports of the mail
// gateway's thread to the service's main thread.
//
// The run knows nothing of the service: it reports to RunReports, which the service implements
// (the retry rule, the journal lines of a delivered letter). A failed run reports at once on the
// main thread; a run that handed its package to the mail gateway reports later, when the
// gateway's thread has sent the letter or failed, through the bridge.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "export_service/mail/smtp_failure.h"

namespace halvex {

class RunReports {
 public:
  virtual ~RunReports() = default;
  // A run that delivered nothing (main thread). Mail failures and runs that fail before their
  // delivery both come here.
  virtual void RunFailed() = 0;
  // The letter of `package_name` was accepted for `recipient` (main thread).
  virtual void MailSent(const std::string& package_name, const std::string& recipient) = 0;
  // The letter failed (main thread): refused itself, or the mail server was not reached or
  // refused the account.
  virtual void MailFailed(SmtpFailure failure) = 0;
  // A line of the mail gateway, an always line (any thread).
  virtual void GatewayLog(const std::string& text) = 0;
};

// What the gateway threads reach the reports through. CutOff (at the stop or when the reports'
// owner ends) drops every report from then on, so that a late thread neither posts to a stopped
// loop nor touches an object that is gone. Thread-safe.
class MailReportBridge : public std::enable_shared_from_this<MailReportBridge> {
 public:
  // REQUIRES: io_context outlives the bridge; reports lives until CutOff.
  MailReportBridge(boost::asio::io_context& io_context, RunReports& reports)
      : io_context_(io_context), reports_(&reports) {}

  void CutOff();
  // On the calling thread.
  void Log(const std::string& text);
  // Posted to the main thread.
  void PostSent(const std::string& package_name, const std::string& recipient);
  void PostFailed(SmtpFailure failure);

 private:
  // The reports, or nullptr once cut off.
  RunReports* Target();
  // Runs `report` on the main thread unless the bridge is cut off or gone by then.
  void Post(std::function<void(RunReports&)> report);

  boost::asio::io_context& io_context_;
  std::mutex mutex_;
  RunReports* reports_;
};

}  // namespace halvex
