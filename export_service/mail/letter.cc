#include "export_service/mail/letter.h"

#include <filesystem>

#include "export_service/mail/letter_format.h"

namespace halvex {

TLetter::TLetter()
    : FErrorFormat("Error: %1s"), FSuccessFormat("The message has been sent to \"%s\".") {}

TLetter::~TLetter() = default;

void TLetter::SetBody(std::vector<std::string> lines) { FBody = std::move(lines); }

bool TLetter::AddAttachment(const std::string& file_name) {
  std::error_code ec;
  if (!file_name.empty() && std::filesystem::is_regular_file(file_name, ec)) {
    FAttachments.push_back(file_name);
    return true;
  }
  Report("File " + file_name + " does not exist");
  return false;
}

void TLetter::Report(const std::string& text) const {
  if (FOnReport) FOnReport(text);
}

void TLetter::ReportError() { Report(FormatLetterText(FErrorFormat, {FErrorText})); }

void TLetter::ReportSuccess() { Report(FormatLetterText(FSuccessFormat, {FTo})); }

TLetterPackage::TLetterPackage() {
  FErrorFormat = "Error: %1s. Not sent the package: %2s to the address %3s";
  FSuccessFormat = "%1s package has been successfully sent to the address %2s";
}

void TLetterPackage::ReportError() {
  Report(FormatLetterText(FErrorFormat, {FErrorText, FPackageName, FTo}));
}

void TLetterPackage::ReportSuccess() {
  Report(FormatLetterText(FSuccessFormat, {FPackageName, FTo}));
}

}  // namespace halvex
