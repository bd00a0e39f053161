// Reading the members of a ZIP archive, decrypting the traditional PKWARE encryption with our
// own cipher (zip_crypto.h; the distribution's minizip cannot decrypt it). The core of
// unpacking: the caller decides where a member's bytes go, so a name from the archive never
// becomes a path here.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex {

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipEntry {
  std::string name;          // as stored, "/" between folders; a folder entry ends in "/"
  uint64_t size = 0;         // unpacked, as the archive declares it
  uint64_t packed_size = 0;  // as stored, with the encryption header
  uint32_t dos_date = 0;
  uint32_t external_attributes = 0;
  bool encrypted = false;
  bool is_folder() const { return !name.empty() && name.back() == '/'; }
};

// One archive open for reading. Not copyable; one thread at a time.
class ZipReader {
 public:
  // Throws ZipError when the file cannot be opened or is not a ZIP archive (or is truncated).
  explicit ZipReader(const std::string& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Moves to the first member, then to each next one; false after the last.
  bool Next(ZipEntry* entry);

  // Unpacks the current member, handing its bytes to `out` in pieces; checks size and CRC.
  // Throws ZipError, its text naming the member and the reason (wrong password, unknown
  // method, truncated or damaged data, size or CRC mismatch); `out` may then have had part of
  // the bytes; std::bad_alloc when no memory can be had for inflating. An exception thrown by
  // `out` ends the unpacking and passes through.
  // REQUIRES: Next returned true.
  void Extract(const std::string& password, const std::function<void(std::string_view)>& out);

 private:
  void* unz_;
  bool started_ = false;
  bool have_entry_ = false;
};

}  // namespace halvex
