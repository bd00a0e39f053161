// The intake server as a pass sees it: one object that takes an intake document and answers
// with its RequestDataResult (common/halvex_export_in_interface.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/halvex_export_in_interface.h"

namespace halvex {

// The intake server could not be reached, made or called: the document got no result code.
// Nothing in the document is at fault; it may be handed over again later (records that the
// server stored before it failed stay stored).
class IntakeServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IntakeServerClient {
 public:
  virtual ~IntakeServerClient() = default;
  // Hands the whole XML document over; the callee copies it. Throws IntakeServerError on a
  // failed call; a later call may still succeed (the object is made again when its server has
  // gone). rdrConnectError: the document was not looked at because the server's database could
  // not be reached; every other code is the outcome of the document itself.
  virtual int32_t RequestData(const std::vector<uint8_t>& xml_file) = 0;
};

// Makes the object of a pass on the calling (worker) thread, which also releases it; throws
// IntakeServerError when it cannot be made.
using IntakeServerClientFactory = std::function<std::unique_ptr<IntakeServerClient>()>;

}  // namespace halvex
