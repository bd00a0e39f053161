// A letter taken from the mailbox into a file of the import folder as it arrives, so that the
// letter is never held whole in memory, and read back from there.
//
// The file is one of the intake's working files (import_files.h) for only the moment of its
// making: its name is removed at once, so the file goes with the spool whatever ends it,
// an error, a stop or a killed service, and the letter's size counts against the import
// folder's file system while it is there. Not copyable; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"

namespace halvex {

class LetterSpool {
 public:
  // An empty spool in `folder` (ends in "/"). Throws std::system_error when no file can be
  // made there.
  explicit LetterSpool(const std::string& folder);
  LetterSpool(const LetterSpool&) = delete;
  LetterSpool& operator=(const LetterSpool&) = delete;

  // Appends the bytes. Throws std::system_error (for example ENOSPC) naming the folder.
  void Append(std::string_view bytes);
  // Hands everything appended to `put` piece by piece. Throws std::system_error when the file
  // cannot be read.
  void ReadPieces(const std::function<void(std::string_view)>& put) const;

  // The file, open for reading and writing; its offset stays at the start.
  int fd() const { return fd_.get(); }
  uint64_t size() const { return size_; }

 private:
  std::string folder_;
  platform::UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace halvex
