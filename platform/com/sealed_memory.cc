/*
 * Carries byte arrays through memfd files in both directions: SealedMemoryOf copies the bytes into
 * a new file and then seals it, and MapSealedMemory checks the seals of a received descriptor
 * before it maps the content. Both sides share one set of content seals, so a file made here
 * passes the check there.
 */
#include "platform/com/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/file_io.h"
#include "platform/com/com_client.h"

namespace halvex::platform::com {

namespace {

constexpr int kContentSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

ComError SystemError(int32_t hresult, const std::string& what, int error) {
  return ComError(hresult, what + ": " + std::strerror(error));
}

}  // namespace

sdbus::UnixFd SealedMemoryOf(std::span<const uint8_t> bytes) {
  const int raw = memfd_create("halvex-com-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (raw < 0) throw SystemError(kEOutOfMemory, "Cannot make memory for a byte array", errno);
  sdbus::UnixFd fd(raw, sdbus::adopt_fd);
  if (const int error = WriteAll(fd.get(), bytes); error != 0) {
    throw SystemError(kEOutOfMemory, "Cannot fill memory for a byte array", error);
  }
  // The seals come after the fill, because F_SEAL_WRITE refuses later writes. F_SEAL_SEAL fixes
  // the set of seals as well.
  if (fcntl(fd.get(), F_ADD_SEALS, kContentSeals | F_SEAL_SEAL) != 0) {
    throw SystemError(kEOutOfMemory, "Cannot seal memory for a byte array", errno);
  }
  return fd;
}

ByteArray MapSealedMemory(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  struct stat st {};
  if (seals < 0 || (seals & kContentSeals) != kContentSeals || fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    throw ComError(kDispETypeMismatch, "A byte array must come as a sealed memory file");
  }
  // The shrink seal makes this size final. Without it the file could be cut after fstat, and
  // reading the mapping beyond the new end would raise SIGBUS.
  const size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gives an empty array without a mapping.
  if (size == 0) return ByteArray();
  void* address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    throw SystemError(kEOutOfMemory, "Cannot map a byte array", errno);
  }
  std::shared_ptr<const void> mapping(
      address, [size](const void* p) { munmap(const_cast<void*>(p), size); });
  return ByteArray(std::move(mapping), static_cast<const uint8_t*>(address), size);
}

}  // namespace halvex::platform::com
