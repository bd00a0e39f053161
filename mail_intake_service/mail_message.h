// The parts of a received letter that the intake uses, read as the letter arrives (the
// structure by mime_reader.h, within its bounds; each header block by GMime) and kept in the file
// the letter was taken into (letter_spool.h). Only the letter's subject and sender and a few
// words of each attachment are held in memory: an attachment's content stays in the file and is
// decoded piece by piece when it is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail_intake_service/mime_reader.h"

struct _GMimeParserOptions;
struct _GMimeStream;

namespace halvex {

struct MailAttachment {
  std::string file_name;                  // as the letter gives it (decoded, UTF-8); may be empty
  std::string content_transfer_encoding;  // e.g. "base64"
  std::string content_disposition;        // e.g. "attachment"

  // Hands the decoded content to `put` piece by piece (nothing for a part without content).
  // Throws std::system_error when the letter's file cannot be read.
  void Decode(const std::function<void(std::string_view)>& put) const;

  // Where the content lies in the letter's file, and how it is encoded (a GMimeContentEncoding).
  std::shared_ptr<_GMimeStream> letter;
  uint64_t begin = 0;
  uint64_t end = 0;
  int encoding = 0;
};

struct MailMessage {
  std::string subject;  // decoded, UTF-8; 8-bit text without a charset is read as windows-1251
  std::string from_address;
  std::string from_name;
  // Every leaf part that has a file name or is marked as an attachment, in letter order
  // (parts of a letter attached to the letter are not looked into).
  std::vector<MailAttachment> attachments;
};

// Reads one letter from its bytes as they come. Not copyable; one thread at a time, any thread.
class MailMessageReader {
 public:
  MailMessageReader();
  ~MailMessageReader();
  MailMessageReader(const MailMessageReader&) = delete;
  MailMessageReader& operator=(const MailMessageReader&) = delete;

  // The next bytes of the letter. Throws LetterFormError once the letter is past a bound of its
  // form (MimeReader); nothing may be taken after that.
  void Take(std::string_view bytes);
  // The letter read, once all its bytes were taken. `fd`: a seekable file holding those bytes
  // from its start (its offset is not used); the attachments read their contents from it for
  // as long as they live (they keep it open), and it must not change meanwhile. Throws
  // std::runtime_error when the text is not a letter at all (LetterFormError as Take does).
  MailMessage Finish(int fd);

 private:
  std::string ReadHeader(std::string_view header, bool top);
  void ReadLeafContent(uint64_t begin, uint64_t end);

  std::unique_ptr<_GMimeParserOptions, void (*)(_GMimeParserOptions*)> options_;
  MimeReader mime_;
  MailMessage message_;
  bool is_message_ = false;  // the letter's own header was read as a message
  bool leaf_is_attachment_ = false;
  MailAttachment leaf_;  // the attachment whose content is awaited
};

}  // namespace halvex
