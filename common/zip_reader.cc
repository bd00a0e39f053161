/*
 * Walks a ZIP archive's directory with minizip and unpacks the member it stands on. Next moves the
 * position and records whether there is a current member, which Extract requires. Extract takes
 * the stored bytes raw from minizip, then decrypts, inflates and checks them itself, piece by
 * piece, so memory use does not grow with the member. The size and CRC are known only at the end,
 * after the pieces have gone to the caller.
 */
#include "common/zip_reader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/zip_crypto.h"

namespace halvex {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr unsigned kFlagEncrypted = 1;
constexpr unsigned kFlagDataDescriptor = 8;

unzFile Handle(void* p) { return static_cast<unzFile>(p); }

}  // namespace

ZipReader::ZipReader(const std::string& archive) : unz_(unzOpen64(archive.c_str())) {
  if (unz_ != nullptr) return;
  // unzOpen64 gives no reason for a failure, so a plain open tells a file that cannot be opened,
  // with its errno, from one that is no archive.
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ZipError("Cannot open the archive \"" + archive + "\": " + std::strerror(errno));
  }
  close(fd);
  throw ZipError("\"" + archive + "\" is not a ZIP archive, or it is truncated");
}

ZipReader::~ZipReader() { unzClose(Handle(unz_)); }

bool ZipReader::Next(ZipEntry* entry) {
  int status = started_ ? unzGoToNextFile(Handle(unz_)) : unzGoToFirstFile(Handle(unz_));
  started_ = true;
  // Cleared before the checks, so that after the end or a damaged entry Extract refuses to run.
  have_entry_ = false;
  if (status == UNZ_END_OF_LIST_OF_FILE) return false;
  unz_file_info64 info{};
  char name[1024];
  if (status != UNZ_OK ||
      unzGetCurrentFileInfo64(Handle(unz_), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
          UNZ_OK ||
      info.size_filename >= sizeof name) {
    throw ZipError("The archive's directory is damaged");
  }
  entry->name.assign(name, info.size_filename);
  entry->size = info.uncompressed_size;
  entry->packed_size = info.compressed_size;
  entry->dos_date = static_cast<uint32_t>(info.dosDate);
  entry->external_attributes = static_cast<uint32_t>(info.external_fa);
  entry->encrypted = (info.flag & kFlagEncrypted) != 0;
  have_entry_ = true;
  return true;
}

void ZipReader::Extract(const std::string& password,
                        const std::function<void(std::string_view)>& out) {
  if (!have_entry_) throw ZipError("No current member");
  unz_file_info64 info{};
  char name[1024];
  if (unzGetCurrentFileInfo64(Handle(unz_), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    throw ZipError("The archive's directory is damaged");
  }
  const std::string member(name, std::min<size_t>(info.size_filename, sizeof name - 1));
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    throw ZipError("The member \"" + member + "\" is packed by an unknown method");
  }
  int method = 0, level = 0;
  // The last argument asks for raw reading: minizip neither decrypts nor inflates, which leaves
  // both, and the CRC check, to the code below.
  if (unzOpenCurrentFile2(Handle(unz_), &method, &level, 1) != UNZ_OK) {
    throw ZipError("The member \"" + member + "\" cannot be read: the archive is damaged");
  }
  // Closes the member on every way out, also when `out` throws, so that the reader can go on to
  // another one.
  std::unique_ptr<void, int (*)(unzFile)> close_member(unz_, unzCloseCurrentFile);

  std::vector<char> in(kChunk), plain(kChunk);
  auto read = [&](char* buf, size_t size) {
    int n = unzReadCurrentFile(Handle(unz_), buf, static_cast<unsigned>(size));
    if (n < 0) throw ZipError("The member \"" + member + "\" is truncated or damaged");
    return static_cast<size_t>(n);
  };

  std::optional<ZipCrypto> crypto;
  if (info.flag & kFlagEncrypted) {
    char header[ZipCrypto::kHeaderSize];
    // The header is part of the member's stored bytes, so it must be taken off before the data
    // loop starts.
    if (read(header, sizeof header) != sizeof header) {
      throw ZipError("The member \"" + member + "\" is truncated");
    }
    crypto.emplace(password);
    // The DOS time is the low half of dosDate: 13:24:00 is 0x6B00, so the check byte is 0x6B.
    const uint8_t check = (info.flag & kFlagDataDescriptor)
                              ? static_cast<uint8_t>(info.dosDate >> 8)
                              : static_cast<uint8_t>(info.crc >> 24);
    // Only one byte is compared, so about one wrong password in 256 gets past this; the later
    // checks then report it, which is why their texts mention the password.
    if (!crypto->DecryptHeader(header, check)) {
      throw ZipError("Wrong password for the member \"" + member + "\"");
    }
  }

  z_stream stream{};
  const bool deflated = info.compression_method == Z_DEFLATED;
  // Negative window bits mean a bare deflate stream, as ZIP stores it, without zlib's header and
  // trailer.
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  // A stored member gets a null pointer here, so inflateEnd is not called on a stream that was
  // never set up.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end_stream(deflated ? &stream : nullptr,
                                                           inflateEnd);
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  auto deliver = [&](const char* data, size_t size) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    total += size;
    out(std::string_view(data, size));
  };
  // Stored data have no end mark of their own; for them a cut shows only in the size and CRC
  // checks.
  bool ended = !deflated;
  for (;;) {
    size_t got = read(in.data(), in.size());
    if (got == 0) break;
    if (crypto) crypto->Decrypt(in.data(), got);
    if (!deflated) {
      deliver(in.data(), got);
      continue;
    }
    // The deflate stream ended in an earlier chunk, yet more stored bytes follow.
    if (ended) throw ZipError("The member \"" + member + "\" is damaged");
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(plain.data());
      stream.avail_out = static_cast<uInt>(plain.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR) break;  // wants more input
      if (status != Z_OK && status != Z_STREAM_END) {
        throw ZipError("The member \"" + member + "\" is damaged (or the password is wrong)");
      }
      deliver(plain.data(), plain.size() - stream.avail_out);
      // A full output buffer may leave more waiting inside inflate even when the input is used up,
      // so the loop asks again; if nothing was left, that call gives Z_BUF_ERROR and ends it.
      ended = status == Z_STREAM_END;
    } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
  }
  if (!ended) throw ZipError("The member \"" + member + "\" is truncated");
  if (total != info.uncompressed_size) {
    throw ZipError("The member \"" + member + "\" does not have the size the archive gives");
  }
  if (crc != info.crc) {
    throw ZipError("The member \"" + member + "\" fails its CRC check (or the password is wrong)");
  }
}

}  // namespace halvex
