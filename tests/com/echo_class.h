// The class served by the test program com_echo_server.
#pragma once

namespace halvex::testing {

inline constexpr char kEchoClassId[] = "{6A0F3C52-9B1E-4D27-8E44-1C5B7A2D9F03}";
inline constexpr char kEchoProgId[] = "HalvexTest.Echo";

}  // namespace halvex::testing
