#include "mail_intake_service/mail_message.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>
#include <stdexcept>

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

struct Collected {
  std::vector<MailAttachment> attachments;
  std::string error;  // no exception may cross GMime's C frames
};

void CollectAttachment(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* collected = static_cast<Collected*>(data);
  if (!GMIME_IS_PART(part) || !collected->error.empty()) return;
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
    GPtr<GMimeStream> memory(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, memory.get()) < 0) {
      collected->error = "Cannot decode the attachment " + attachment.file_name;
      return;
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    attachment.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  }
  collected->attachments.push_back(std::move(attachment));
}

}  // namespace

MailMessage ParseMailMessage(std::string_view raw) {
  InitGMime();
  std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(g_mime_parser_options_new());
  const char* charsets[] = {"UTF-8", "windows-1251", nullptr};
  g_mime_parser_options_set_fallback_charsets(options.get(), charsets);

  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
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
  Collected collected;
  g_mime_message_foreach(message.get(), CollectAttachment, &collected);
  if (!collected.error.empty()) throw std::runtime_error(collected.error);
  result.attachments = std::move(collected.attachments);
  return result;
}

}  // namespace halvex
