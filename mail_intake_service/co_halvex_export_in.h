// `CoHalvexExportIn_`: the intake server reached over COM, an object of the class
// HalvexExportIn_ created by its class id (the bus starts the server program when needed).
#pragma once

#include <memory>

#include "mail_intake_service/intake_server_client.h"

namespace halvex {

class CoHalvexExportIn_ {
 public:
  // Initialises COM on the calling thread for the object's life and creates the object.
  // Throws IntakeServerError when the bus or the class cannot be reached. A call that finds
  // the object's server (or the bus connection) gone fails, and the next call makes the object
  // anew, so that one lost server does not fail the rest of a pass.
  static std::unique_ptr<IntakeServerClient> Create();
};

}  // namespace halvex
