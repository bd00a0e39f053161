// Byte arrays cross the bus as sealed memory files (memfd), not inside the message: a message
// of the bus is limited in size (32 MB on the system bus), and a connection that sends a larger
// one is dropped by the bus. A sealed file can no longer be written, shrunk or grown, so the
// receiver may map it and read it while the sender still holds it.
#pragma once

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <span>

#include "platform/com/byte_array.h"

namespace halvex::platform::com {

// A new memory file holding `bytes`, sealed. Throws ComError(E_OUTOFMEMORY) when it cannot be
// made or filled.
sdbus::UnixFd SealedMemoryOf(std::span<const uint8_t> bytes);

// The bytes of the sealed memory file `fd`, mapped read-only (the mapping keeps no hold on
// fd). Throws ComError(DISP_E_TYPEMISMATCH) when fd is no sealed memory file, and
// ComError(E_OUTOFMEMORY) when it cannot be mapped.
ByteArray MapSealedMemory(int fd);

}  // namespace halvex::platform::com
