// A letter for the SMTP gateway (TLetter) and the letter of one export package (TLetterPackage).
//
// A letter holds the envelope and header addresses, the subject, the text lines (UTF-8; sent
// in windows-1251), the full names of the files to attach, and, after a failed send, the SMTP
// result code and the error text. Its outcome reports are texts built from two formats (see
// letter_format.h) and handed to its report callback.
//
// Threads: a letter is used by one thread at a time; the gateway owns it once queued.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvex {

class TLetter {
 public:
  using ReportCallback = std::function<void(const std::string& text)>;

  // No body, no attachments, error code 0, empty error text, the default formats
  // "Error: %1s" and "The message has been sent to \"%s\".", no report callback.
  TLetter();
  virtual ~TLetter();
  TLetter(const TLetter&) = delete;
  TLetter& operator=(const TLetter&) = delete;

  // The lines of the message text; the letter keeps them.
  void SetBody(std::vector<std::string> lines);
  void SetErrorCode(std::int16_t code) { error_code_ = code; }
  void SetErrorText(const std::string& text) { error_text_ = text; }
  // Address written into the From header.
  void SetFrom(const std::string& from) { from_ = from; }
  // Address given to the server as the envelope sender (MAIL FROM).
  void SetFromName(const std::string& from_name) { from_name_ = from_name; }
  void SetSubject(const std::string& subject) { subject_ = subject; }
  // Recipient address (or a list separated by "," or ";"), also written into the To header.
  void SetTo(const std::string& to) { to_ = to; }
  void SetOnReport(ReportCallback callback) { on_report_ = std::move(callback); }

  // Appends `file_name` to the attachments when it names an existing regular file; otherwise
  // reports "File " + file_name + " does not exist" and adds nothing. True when it was added.
  bool AddAttachment(const std::string& file_name);
  // Hands `text` to the report callback; dropped when none is set.
  void Report(const std::string& text) const;
  // The failure report: the error format filled with the error text.
  virtual void ReportError();
  // The success report: the success format filled with the recipient.
  virtual void ReportSuccess();

  const std::vector<std::string>& Attachments() const { return attachments_; }
  const std::vector<std::string>& Body() const { return body_; }
  std::int16_t ErrorCode() const { return error_code_; }
  const std::string& ErrorText() const { return error_text_; }
  const std::string& From() const { return from_; }
  const std::string& FromName() const { return from_name_; }
  const std::string& Subject() const { return subject_; }
  const std::string& To() const { return to_; }

 protected:
  std::vector<std::string> attachments_;
  std::vector<std::string> body_;
  std::int16_t error_code_ = 0;
  std::string error_text_;
  std::string error_format_;
  std::string success_format_;
  std::string from_;
  std::string from_name_;
  ReportCallback on_report_;
  std::string subject_;
  std::string to_;
};

// The letter that carries one export package as its attachment.
class TLetterPackage : public TLetter {
 public:
  // The formats "Error: %1s. Not sent the package: %2s to the address %3s" and
  // "%1s package has been successfully sent to the address %2s".
  TLetterPackage();

  // The package's file name without folder, as the reports name it.
  void SetPackageName(const std::string& name) { package_name_ = name; }
  const std::string& PackageName() const { return package_name_; }

  // The failure format filled with the error text, the package name and the recipient.
  void ReportError() override;
  // The success format filled with the package name and the recipient.
  void ReportSuccess() override;

 private:
  std::string package_name_;
};

}  // namespace halvex
