// Writing whole byte ranges to files: the loop that retries after a signal and continues after
// a short write, written once; the names of a file kept beside others of its name; and the
// entries of a folder. Failures come back as an errno value (0 for success), so that each caller
// words its own error; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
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

// The n-th name under which a file is kept beside others of the same name: `name` itself for
// n = 1, else `name` with " (n)" before its extension (the text from its last ".", unless that
// is its first character): "a.xml", "a (2).xml", "a (3).xml".
std::string NumberedFileName(std::string_view name, int n);

// Creates a new file at `path`, or, when anything has that name, at the first NumberedFileName
// of its last part that nothing has, never replacing or following anything (O_EXCL), with
// mode; writes all of bytes and closes it. Returns 0, or the errno of the step that failed (a
// file that failed stays as far as it was written); *created is the path used, or tried last.
int WriteFileBesideOthers(const std::string& path, std::string_view bytes, mode_t mode,
                          std::string* created);

// Calls `visit` with the name and status of every entry of `folder` but "." and "..", links not
// followed (their own status); an entry that vanished meanwhile is left out, and a folder that
// cannot be read has none. `visit` may remove the entry it is given.
void ForEachEntry(const std::string& folder,
                  const std::function<void(const std::string& name, const struct stat&)>& visit);

}  // namespace halvex::platform
