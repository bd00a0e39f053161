// The intake server as a pass sees it: one object that takes an intake document and answers
// with a result code (0 loaded; see the COM intake server for the others).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvex {

class IntakeServer {
 public:
  virtual ~IntakeServer() = default;
  // Hands the whole XML document over; the callee copies it. Throws on a failed call.
  virtual int32_t RequestData(const std::vector<uint8_t>& xml_file) = 0;
};

// Makes the object of a pass on the calling (worker) thread, which also releases it; throws
// when it cannot be made.
using IntakeServerFactory = std::function<std::unique_ptr<IntakeServer>()>;

}  // namespace halvex
