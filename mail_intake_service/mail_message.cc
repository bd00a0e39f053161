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

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ParserOptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Text(const char* text) { return text == nullptr ? std::string() : text; }

void CollectAttachment(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* attachments = static_cast<std::vector<MailAttachment>*>(data);
  if (!GMIME_IS_PART(part)) return;
  GMimePart* leaf = GMIME_PART(part);
  const char* file_name = g_mime_part_get_filename(leaf);
  if (file_name == nullptr && !g_mime_part_is_attachment(leaf)) return;

  MailAttachment attachment;
  attachment.file_name = Text(file_name);
  attachment.content_transfer_encoding =
      Text(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(leaf)));
  if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part)) {
    attachment.content_disposition = Text(g_mime_content_disposition_get_disposition(disposition));
  }
  if (GMimeDataWrapper* content = g_mime_part_get_content(leaf)) {
    g_object_ref(content);
    attachment.content.reset(content, GObjectUnref());
  }
  attachments->push_back(std::move(attachment));
}

}  // namespace

void MailAttachment::Decode(const std::function<void(std::string_view)>& put) const {
  if (!content) return;
  GMimeStream* source = g_mime_data_wrapper_get_stream(content.get());
  if (g_mime_stream_reset(source) != 0) {
    throw std::system_error(EIO, std::generic_category(), "Cannot read the letter's file");
  }
  GPtr<GMimeStream> decoded(g_mime_stream_filter_new(source));
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content.get());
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

MailMessage ParseMailMessage(int fd) {
  InitGMime();
  std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(g_mime_parser_options_new());
  const char* charsets[] = {"UTF-8", "windows-1251", nullptr};
  g_mime_parser_options_set_fallback_charsets(options.get(), charsets);

  const int own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot read the letter");
  // The parts' contents stay in the file (the parser keeps the stream instead of copying them).
  GPtr<GMimeStream> stream(g_mime_stream_fs_new_with_bounds(own_fd, 0, -1));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
  if (!message) throw std::runtime_error("The letter cannot be read as a message");
  MailMessage result;
  result.subject = Text(g_mime_message_get_subject(message.get()));
  if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
    for (int i = 0; i < internet_address_list_length(from); ++i) {
      InternetAddress* address = internet_address_list_get_address(from, i);
      if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
      result.from_address =
          Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
      result.from_name = Text(internet_address_get_name(address));
      break;
    }
  }
  g_mime_message_foreach(message.get(), CollectAttachment, &result.attachments);
  return result;
}

}  // namespace halvex
