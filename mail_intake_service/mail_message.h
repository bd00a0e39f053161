// The parts of a received letter that the intake uses, read with GMime from the file the
// letter was taken into (letter_spool.h). Only the headers are held in memory: an attachment's
// content stays in the file and is decoded piece by piece when it is asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _GMimeDataWrapper;

namespace halvex {

struct MailAttachment {
  std::string file_name;                  // as the letter gives it (decoded, UTF-8); may be empty
  std::string content_transfer_encoding;  // e.g. "base64"
  std::string content_disposition;        // e.g. "attachment"

  // Hands the decoded content to `put` piece by piece (nothing for a part without content).
  // Throws std::system_error when the letter's file cannot be read.
  void Decode(const std::function<void(std::string_view)>& put) const;

  std::shared_ptr<_GMimeDataWrapper> content;  // in the letter's file; may be empty
};

struct MailMessage {
  std::string subject;  // decoded, UTF-8; 8-bit text without a charset is read as windows-1251
  std::string from_address;
  std::string from_name;
  // Every leaf part that has a file name or is marked as an attachment, in letter order.
  std::vector<MailAttachment> attachments;
};

// Reads the letter from the start of the file open as `fd` (seekable; its offset is not used).
// The attachments read their contents from that file for as long as they live (they keep it
// open); it must not change meanwhile. Throws std::runtime_error when the text is not a letter
// at all. Any thread.
MailMessage ParseMailMessage(int fd);

}  // namespace halvex
