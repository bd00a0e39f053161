/*
 * Stores a letter in a file without a name and reads it back in pieces. Append and ReadPieces pass
 * explicit positions bounded by size_, so neither moves the file offset that users of fd() see.
 */
#include "mail_intake_service/letter_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mail_intake_service/import_files.h"

namespace halvex {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

LetterSpool::LetterSpool(const std::string& folder) : folder_(folder) {
  std::string name = folder + kIntakeWorkFilePrefix + "letter-XXXXXX";
  // The chosen name is written over the X characters, so the string must be writable, and unlink
  // needs the result.
  fd_.reset(mkostemp(name.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd_) ThrowErrno(errno, "Cannot create a file for the letter in " + folder);
  unlink(name.c_str());
}

void LetterSpool::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "Cannot write the letter to a file in " + folder_);
    }
    // A write may take fewer bytes than asked; size_ counts those written, so the next turn
    // continues there.
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void LetterSpool::ReadPieces(const std::function<void(std::string_view)>& put) const {
  char piece[65536];
  for (uint64_t offset = 0; offset < size_;) {
    const ssize_t n = pread(fd_.get(), piece, sizeof(piece), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Reading 0 bytes before size_ is reached means the file is shorter than what was appended;
    // that sets no errno, hence EIO.
    if (n <= 0) ThrowErrno(n < 0 ? errno : EIO, "Cannot read the letter's file in " + folder_);
    put(std::string_view(piece, static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace halvex
