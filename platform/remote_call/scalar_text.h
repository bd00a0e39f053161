// The textual forms of numbers, booleans and dates inside short tokens ("I=101;", "F=1.5;",
// "D=2024-3-5 7:4:9.0;"): writing as the peer writes them, reading as leniently as it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date_time.h"

namespace halvex::platform::remote_call {

// Zero is written as the empty text by every writer below.
std::string FormatInteger(int64_t v);
// Shortest form with at most 15 significant digits, '.' and an exponent "E" for very large or
// small values: "1.5", "0.1", "1E20", "1.5E-7".
std::string FormatFloat(double v);
// Ten-thousandths as a decimal without trailing zeros: 125000 -> "12.5".
std::string FormatCurrency(int64_t ten_thousandths);
// "Y-M-D", "H:N:S.Z" or "Y-M-D H:N:S.Z" without zero padding; the epoch is "".
std::string FormatDateTime(halvex::DateTime v);

// Readers return nothing when the text is not of the form; the empty text reads as zero.
std::optional<int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseFloat(std::string_view text);
std::optional<int64_t> ParseCurrency(std::string_view text);
std::optional<halvex::DateTime> ParseDateTime(std::string_view text);
// Empty, "0", "F", "N", "FALSE", "NO" (any case) are false, anything else true.
bool ParseBoolean(std::string_view text);

}  // namespace halvex::platform::remote_call
