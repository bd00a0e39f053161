// Mail addresses of a letter's settings: a single address or a list separated by "," or ";",
// each written either bare (user@host) or with a name (Name <user@host>).
#pragma once

#include <string>
#include <vector>

namespace halvex {

// The bare addresses of `list`, in order; empty items are skipped. Throws
// std::invalid_argument for an address holding blanks, control characters or angle brackets.
std::vector<std::string> ParseAddressList(const std::string& list);

}  // namespace halvex
