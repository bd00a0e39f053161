/*
 * Builds arrays over shared storage and compares them by content.
 */
#include "platform/com/byte_array.h"

#include <algorithm>

namespace halvex::platform::com {

ByteArray::ByteArray(std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

ByteArray::ByteArray(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
    : owner_(std::move(owner)), data_(data), size_(size) {}

bool operator==(const ByteArray& a, const ByteArray& b) {
  // The sizes are compared first because std::equal bounds only a's range and would read past a
  // shorter b.
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

}  // namespace halvex::platform::com
