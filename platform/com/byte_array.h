// ByteArray: the one-dimensional array of unsigned bytes that automation passes in a VARIANT
// (an intake document, for instance). A value whose bytes never change: copies share them.
//
// Bytes made in this process are held in a vector; bytes that came from another process over
// the bus are a read-only mapping of the sender's sealed memory, so that a large array costs
// the receiver no copy of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace halvex::platform::com {

class ByteArray {
 public:
  ByteArray() = default;
  // Takes the bytes over; implicit, as a byte vector is what a caller has in hand.
  ByteArray(std::vector<uint8_t> bytes);  // NOLINT(google-explicit-constructor)
  // A view of `size` bytes at `data` that stay valid while `owner` lives; without an owner,
  // the caller's bytes lent for as long as the array is used (an argument of one call).
  ByteArray(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  std::vector<uint8_t> ToVector() const { return {data_, data_ + size_}; }

  // Equal when they hold the same bytes.
  friend bool operator==(const ByteArray& a, const ByteArray& b);

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace halvex::platform::com
