// The strict conversion of a decimal text to a 32-bit integer, and its error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace halvex::applet {

// A text that is not a number where one is needed.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The integer of a decimal text (an optional sign, digits, within 32 bits); anything else
// throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);

}  // namespace halvex::applet
