// The message text of a letter as the gateway sends it after DATA: RFC 5322 headers and MIME,
// in windows-1251. The text lines become a text/plain part (7 bit when they are plain ASCII,
// quoted-printable otherwise); each attachment follows as a base64 part named by its file
// name; a letter without attachments is a single text/plain message. Header texts outside
// ASCII are encoded words of windows-1251. Lines end in CR LF; dot-stuffing is the sender's.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "export_service/mail/letter.h"

namespace halvex {

// Reads the message in pieces, so that large attachments are never held in memory whole.
class LetterMessage {
 public:
  // `domain` names this host in the Message-ID. Opens the attachment files now.
  // Throws std::runtime_error when a header value holds a line break or another control
  // character, or when an attachment cannot be opened.
  LetterMessage(const TLetter& letter, const std::string& domain);
  ~LetterMessage();
  LetterMessage(const LetterMessage&) = delete;
  LetterMessage& operator=(const LetterMessage&) = delete;

  // Copies up to `size` next bytes of the message into `buffer`; 0 at the end.
  // Throws std::runtime_error when an attachment cannot be read.
  size_t Read(char* buffer, size_t size);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  struct Piece {
    std::string text;                             // sent as it stands
    std::unique_ptr<std::FILE, FileCloser> file;  // or a file sent in base64
    std::string file_name;
  };
  bool FillPending();

  std::vector<Piece> pieces_;
  size_t current_ = 0;
  std::string pending_;
  size_t pending_pos_ = 0;
};

}  // namespace halvex
