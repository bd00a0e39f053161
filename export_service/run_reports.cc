/*
 * Hands mail reports from the gateway's thread to the main loop until they are cut off. Log calls
 * the target directly under the mutex, while sent and failed reports travel as closures through
 * Post. CutOff clears the pointer that both paths check.
 */
#include "export_service/run_reports.h"

#include <boost/asio/post.hpp>
#include <utility>

namespace halvex {

void MailReportBridge::CutOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_ = nullptr;
}

RunReports* MailReportBridge::Target() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

void MailReportBridge::Log(const std::string& text) {
  // Held while the line is written, so that the cut-off waits for a line under way.
  std::lock_guard<std::mutex> lock(mutex_);
  if (reports_ != nullptr) reports_->GatewayLog(text);
}

void MailReportBridge::PostSent(const std::string& package_name, const std::string& recipient) {
  Post([package_name, recipient](RunReports& reports) {
    reports.MailSent(package_name, recipient);
  });
}

void MailReportBridge::PostFailed(SmtpFailure failure) {
  Post([failure](RunReports& reports) { reports.MailFailed(failure); });
}

void MailReportBridge::Post(std::function<void(RunReports&)> report) {
  if (Target() == nullptr) return;
  // Weak, so a queued report does not keep the bridge alive. The target is looked up again when
  // the closure runs, as CutOff may come in between.
  std::weak_ptr<MailReportBridge> bridge = weak_from_this();
  boost::asio::post(io_context_, [bridge, report = std::move(report)] {
    auto alive = bridge.lock();
    if (!alive) return;
    if (RunReports* target = alive->Target()) report(*target);
  });
}

}  // namespace halvex
