/*
 * Compresses a payload in one call, and inflates data in 16 KB chunks so that the output limit is
 * enforced while the result grows. MaybeCompress decides whether compression pays and appends the
 * marker byte.
 */
#include "platform/remote_call/compression.h"

#include <zlib.h>

#include <memory>

namespace halvex::platform::remote_call {

std::string ZlibCompress(std::string_view data) {
  // compressBound gives the worst case, so compress2 has room for incompressible data too; it then
  // overwrites size with the real length.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

std::string ZlibInflate(std::string_view data, size_t max_size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw InflateError("zlib cannot start");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof chunk - zs.avail_out;
    // Checked before the append, so out never grows past max_size; a result of exactly max_size
    // passes.
    if (out.size() + produced > max_size) throw InflateError("inflated data too large");
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) return out;
    if (rc != Z_OK) throw InflateError("corrupt zlib data");
    if (zs.avail_in == 0 && produced == 0) throw InflateError("truncated zlib data");
  }
}

std::string MaybeCompress(std::string payload) {
  if (payload.size() < 256) return payload;
  std::string z = ZlibCompress(payload);
  // The marker byte counts as well: for 300 bytes, 298 bytes of zlib data are used (299 in all),
  // while 299 would save nothing.
  if (z.size() >= payload.size() - 1) return payload;
  z += '\0';
  return z;
}

}  // namespace halvex::platform::remote_call
