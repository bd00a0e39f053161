// Comparing names that are ASCII by nature (charset names, SQL identifiers) without regard to
// case: only A-Z and a-z are taken as the same letter; every other byte, UTF-8 included, must
// match exactly. Independent of the C locale; any thread.
#pragma once

#include <string_view>

namespace halvex {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace halvex
