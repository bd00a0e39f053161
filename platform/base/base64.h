// Base64 of the standard alphabet (RFC 4648), padded with "=", without line breaks: what mail
// headers, bodies and SMTP logins carry. Encoded by the crypto library already linked for the
// digests; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvex {

std::string Base64Encode(std::string_view bytes);

}  // namespace halvex
