/*
 * Holds one letter's data and turns the outcome of sending it into a report text. The outcome
 * methods fill a format with the letter's current texts and pass the result to Report, so the
 * error text must be set before ReportError is called. The package letter replaces both formats
 * and overrides both methods, because its formats take other arguments.
 */
#include "export_service/mail/letter.h"

#include <filesystem>

#include "export_service/mail/letter_format.h"

namespace halvex {

TLetter::TLetter()
    : error_format_("Error: %1s"), success_format_("The message has been sent to \"%s\".") {}

TLetter::~TLetter() = default;

void TLetter::SetBody(std::vector<std::string> lines) { body_ = std::move(lines); }

bool TLetter::AddAttachment(const std::string& file_name) {
  std::error_code ec;
  // With the error_code form, a path that cannot be examined gives false instead of throwing.
  if (!file_name.empty() && std::filesystem::is_regular_file(file_name, ec)) {
    attachments_.push_back(file_name);
    return true;
  }
  Report("File " + file_name + " does not exist");
  return false;
}

void TLetter::Report(const std::string& text) const {
  if (on_report_) on_report_(text);
}

void TLetter::ReportError() { Report(FormatLetterText(error_format_, {error_text_})); }

void TLetter::ReportSuccess() { Report(FormatLetterText(success_format_, {to_})); }

TLetterPackage::TLetterPackage() {
  // The digits are minimum widths, not argument positions: the order of the arguments in
  // ReportError and ReportSuccess decides what goes where.
  error_format_ = "Error: %1s. Not sent the package: %2s to the address %3s";
  success_format_ = "%1s package has been successfully sent to the address %2s";
}

void TLetterPackage::ReportError() {
  Report(FormatLetterText(error_format_, {error_text_, package_name_, to_}));
}

void TLetterPackage::ReportSuccess() {
  Report(FormatLetterText(success_format_, {package_name_, to_}));
}

}  // namespace halvex
