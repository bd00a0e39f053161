// The report formats of letters: "%s" inserts the next text argument; "%Ns" (N decimal digits)
// inserts it padded on the left with blanks to at least N characters; "%%" is a percent sign.
#pragma once

#include <string>
#include <vector>

namespace halvex {

// Fills `format` with `args` in order. Widths count characters of UTF-8 text, not bytes.
// Throws std::invalid_argument for any other specifier or when the arguments run out.
std::string FormatLetterText(const std::string& format, const std::vector<std::string>& args);

}  // namespace halvex
