// Writing whole byte ranges to files: the loop that retries after a signal and continues after
// a short write, written once. Failures come back as an errno value (0 for success), so that
// each caller words its own error; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvex::platform {

// Writes all of bytes to fd. Returns 0, or the errno of the failed write (ENOSPC when the
// file takes no more bytes without saying why).
int WriteAll(int fd, std::string_view bytes) noexcept;
int WriteAll(int fd, std::span<const uint8_t> bytes) noexcept;

// Creates path (or truncates it) with mode, writes all of bytes and closes it. Returns 0 or
// the errno of the step that failed; a file that failed stays as far as it was written.
int WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) noexcept;

}  // namespace halvex::platform
