#include "export_service/run_reports.h"

#include <boost/asio/post.hpp>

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
  if (Target() == nullptr) return;
  std::weak_ptr<MailReportBridge> bridge = weak_from_this();
  boost::asio::post(io_context_, [bridge, package_name, recipient] {
    auto alive = bridge.lock();
    if (!alive) return;
    if (RunReports* target = alive->Target()) target->MailSent(package_name, recipient);
  });
}

void MailReportBridge::PostFailed(bool has_letter) {
  if (Target() == nullptr) return;
  std::weak_ptr<MailReportBridge> bridge = weak_from_this();
  boost::asio::post(io_context_, [bridge, has_letter] {
    auto alive = bridge.lock();
    if (!alive) return;
    if (RunReports* target = alive->Target()) target->MailFailed(has_letter);
  });
}

}  // namespace halvex
