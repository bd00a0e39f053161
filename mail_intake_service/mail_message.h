// The parts of a received letter that the intake uses, read from its raw text with GMime.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvex {

struct MailAttachment {
  std::string file_name;                  // as the letter gives it (decoded, UTF-8); may be empty
  std::string content_transfer_encoding;  // e.g. "base64"
  std::string content_disposition;        // e.g. "attachment"
  std::string bytes;                      // the decoded content
};

struct MailMessage {
  std::string subject;  // decoded, UTF-8; 8-bit text without a charset is read as windows-1251
  std::string from_address;
  std::string from_name;
  // Every leaf part that has a file name or is marked as an attachment, in letter order.
  std::vector<MailAttachment> attachments;
};

// Throws std::runtime_error when the text is not a letter at all. Any thread.
MailMessage ParseMailMessage(std::string_view raw);

}  // namespace halvex
