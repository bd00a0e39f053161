/*
 * Hands a letter's bytes to the MIME splitter, which calls back with each header block and then
 * with the byte range of each leaf's content. The header callback has GMime parse one block and
 * sets aside a candidate attachment; the content callback after it adds the range and stores it.
 * Attachments gain access to the bytes only in Finish, so every byte must be taken first, and the
 * file given there must hold the same bytes at the same offsets.
 */
#include "mail_intake_service/mail_message.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace halvex {

namespace {

// Drops one reference; the object lives on while another holder has one. The null test matters for
// the shared_ptr in Finish, which calls its deleter even for null.
struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Concurrent first callers wait here until GMime is ready, so readers may be constructed on
// several threads.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Text(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace

void MailAttachment::Decode(const std::function<void(std::string_view)>& put) const {
  if (!letter || end <= begin) return;
  GPtr<GMimeStream> source(
      g_mime_stream_substream(letter.get(), static_cast<gint64>(begin), static_cast<gint64>(end)));
  if (!source || g_mime_stream_reset(source.get()) != 0) {
    throw std::system_error(EIO, std::generic_category(), "Cannot read the letter's file");
  }
  GPtr<GMimeStream> decoded(g_mime_stream_filter_new(source.get()));
  const auto encoding = static_cast<GMimeContentEncoding>(this->encoding);
  // Content in other encodings, such as 7bit or 8bit, passes through the filter stream unchanged.
  if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
      encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    GPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), decoder.get());
  }
  char piece[65536];
  for (;;) {
    const ssize_t n = g_mime_stream_read(decoded.get(), piece, sizeof(piece));
    if (n > 0) {
      // The view points into `piece`, which the next read overwrites, so `put` must copy what it
      // keeps.
      put(std::string_view(piece, static_cast<size_t>(n)));
      continue;
    }
    // A stream bounded to its part may answer its end with -1.
    if (g_mime_stream_eos(decoded.get())) return;
    if (n < 0) {
      throw std::system_error(EIO, std::generic_category(),
                              "Cannot decode the attachment " + file_name);
    }
  }
}

MailMessageReader::MailMessageReader()
    : options_((InitGMime(), g_mime_parser_options_new()), g_mime_parser_options_free),
      mime_([this](std::string_view header, bool top) { return ReadHeader(header, top); },
            [this](uint64_t begin, uint64_t end) { ReadLeafContent(begin, end); }) {
  // The order matters: windows-1251 accepts almost any bytes, so UTF-8 comes first. The bytes CF
  // F0 are not valid UTF-8 and are read as windows-1251 "Пр".
  static const char* charsets[] = {"UTF-8", "windows-1251", nullptr};
  g_mime_parser_options_set_fallback_charsets(options_.get(), charsets);
}

MailMessageReader::~MailMessageReader() = default;

void MailMessageReader::Take(std::string_view bytes) { mime_.Take(bytes); }

// The answer steers the splitter: a boundary opens a multipart, an empty text makes the part a
// leaf whose content range is reported later.
std::string MailMessageReader::ReadHeader(std::string_view header, bool top) {
  // One header block at a time, a part without its content: GMime's reading of the fields
  // (encoded words, parameters, charsets) is kept, and its tree is one part.
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(header.data(), header.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message;
  GPtr<GMimeObject> part;
  GMimeObject* object = nullptr;
  if (top) {
    message.reset(g_mime_parser_construct_message(parser.get(), options_.get()));
    if (!message) return std::string();
    is_message_ = true;
    message_.subject = Text(g_mime_message_get_subject(message.get()));
    if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
      for (int i = 0; i < internet_address_list_length(from); ++i) {
        InternetAddress* address = internet_address_list_get_address(from, i);
        // Address groups are skipped and the first mailbox wins; with none, the sender stays
        // empty.
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
        message_.from_address =
            Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        message_.from_name = Text(internet_address_get_name(address));
        break;
      }
    }
    object = g_mime_message_get_mime_part(message.get());
  } else {
    part.reset(g_mime_parser_construct_part(parser.get(), options_.get()));
    object = part.get();
  }
  // Cleared before the early returns below, so the range of a leaf that is not listed is ignored.
  leaf_is_attachment_ = false;
  if (object == nullptr) return std::string();
  if (GMIME_IS_MULTIPART(object)) {
    return Text(g_mime_object_get_content_type_parameter(object, "boundary"));
  }
  // A letter attached to the letter (message/rfc822) is no part of ours: it is not looked into.
  if (!GMIME_IS_PART(object)) return std::string();
  GMimePart* leaf = GMIME_PART(object);
  const char* file_name = g_mime_part_get_filename(leaf);
  // A plain body with neither name nor attachment mark is left out, while an inline image named
  // "logo.png" is listed.
  if (file_name == nullptr && !g_mime_part_is_attachment(leaf)) return std::string();
  leaf_ = MailAttachment();
  leaf_.file_name = Text(file_name);
  leaf_.encoding = g_mime_part_get_content_encoding(leaf);
  leaf_.content_transfer_encoding =
      Text(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(leaf)));
  if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object)) {
    leaf_.content_disposition = Text(g_mime_content_disposition_get_disposition(disposition));
  }
  leaf_is_attachment_ = true;
  return std::string();
}

void MailMessageReader::ReadLeafContent(uint64_t begin, uint64_t end) {
  if (!leaf_is_attachment_) return;
  leaf_is_attachment_ = false;
  leaf_.begin = begin;
  leaf_.end = end;
  message_.attachments.push_back(std::move(leaf_));
}

MailMessage MailMessageReader::Finish(int fd) {
  // Must come first: it may still deliver the last header block and the last leaf's range.
  mime_.Finish();
  if (!is_message_) throw std::runtime_error("The letter cannot be read as a message");
  if (!message_.attachments.empty()) {
    // The duplicate outlives the caller's descriptor but shares its file offset, so decoding can
    // move the caller's position.
    const int own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own_fd < 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot read the letter");
    }
    // The stream owns the duplicate and closes it when the last attachment sharing it is gone.
    std::shared_ptr<GMimeStream> letter(g_mime_stream_fs_new_with_bounds(own_fd, 0, -1),
                                        GObjectUnref());
    for (MailAttachment& attachment : message_.attachments) attachment.letter = letter;
  }
  return std::move(message_);
}

}  // namespace halvex
