/*
 * Builds a ZIP archive in memory in one pass over the members. Each member is packed, then
 * encrypted if it has a password, and goes behind its local header into one string, while a
 * matching directory entry goes into another; the two are joined and the end record closes them.
 * Both records take the same CRC and sizes, so a false value stands in both.
 */
#include "tests/mail_intake_service/raw_zip.h"

#include <zlib.h>

#include <stdexcept>

#include "common/zip_crypto.h"

namespace halvex::testing {

namespace {

void U16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, as ZIP wants: 0x04034b50 becomes the bytes 50 4B 03 04.
void U32(std::string& out, uint32_t v) {
  U16(out, v & 0xFFFF);
  U16(out, v >> 16);
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits leave out zlib's header and checksum, which a ZIP member must not have.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so one call with Z_FINISH can end the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string RawZip(const std::vector<RawMember>& members) {
  std::string body, directory;
  for (const RawMember& m : members) {
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size());
    if (m.wrong_crc) crc ^= 0x5A5A;  // the high byte, which checks the password, stays
    std::string packed = m.deflate ? RawDeflate(m.data) : m.data;
    const unsigned flags = m.password.empty() ? 0 : 1;
    if (!m.password.empty()) {
      ZipCrypto crypto(m.password);
      // The header goes through the cipher first, because its bytes move the key state that the
      // data are encrypted with; it also counts in the packed size.
      std::string header = crypto.EncryptHeader(crc);
      crypto.Encrypt(packed.data(), packed.size());
      packed = header + packed;
    }
    const uint32_t size =
        static_cast<uint32_t>(m.declared_size >= 0 ? m.declared_size : m.data.size());
    const uint32_t method = m.deflate ? 8 : 0;
    // Taken before the local header is added: after a first stored, unencrypted member "a.txt" of
    // 10 bytes it is 30 + 5 + 10 = 45.
    const uint32_t offset = static_cast<uint32_t>(body.size());
    U32(body, 0x04034b50);
    U16(body, 20), U16(body, flags), U16(body, method), U16(body, 0), U16(body, 0x21);
    U32(body, crc), U32(body, packed.size()), U32(body, size);
    U16(body, m.name.size()), U16(body, 0);
    body += m.name + packed;
    U32(directory, 0x02014b50);
    // The 3 in the high byte says Unix, which tells readers to look for the mode in the upper half
    // of the external attributes.
    U16(directory, m.unix_mode != 0 ? (3 << 8) | 20 : 20);
    U16(directory, 20), U16(directory, flags), U16(directory, method), U16(directory, 0);
    U16(directory, 0x21);
    U32(directory, crc), U32(directory, packed.size()), U32(directory, size);
    U16(directory, m.name.size()), U16(directory, 0), U16(directory, 0), U16(directory, 0);
    U16(directory, 0), U32(directory, m.unix_mode << 16), U32(directory, offset);
    directory += m.name;
  }
  std::string end;
  U32(end, 0x06054b50);
  U16(end, 0), U16(end, 0), U16(end, members.size()), U16(end, members.size());
  // The directory follows the body directly, so the body's size is its offset.
  U32(end, directory.size()), U32(end, body.size()), U16(end, 0);
  return body + directory + end;
}

}  // namespace halvex::testing
