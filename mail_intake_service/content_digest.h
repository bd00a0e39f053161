// The SHA-256 digest of a content, as 64 lower-case hexadecimal digits: how the intake knows
// an archive again whatever its way in (a letter, the folder). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

std::string ContentDigest(std::string_view bytes);
// Of a whole file. Throws std::system_error when the file cannot be read.
std::string FileContentDigest(const std::string& path);

}  // namespace halvex
