// `CoHalvexExportIn_`: the intake server reached over COM, an object of the class
// HalvexExportIn_ created by its class id (the bus starts the server program when needed).
#pragma once

#include <memory>

#include "mail_intake_service/intake_server.h"

namespace halvex {

class CoHalvexExportIn_ {
 public:
  // Initialises COM on the calling thread for the object's life and creates the object.
  // Throws platform::com::ComError when the bus or the class cannot be reached.
  static std::unique_ptr<IntakeServer> Create();
};

}  // namespace halvex
