/*
 * Gives service failures a number and a text, and translates registry exceptions into the same
 * form. ServiceErrorText is the single source of the standard wording: the one-argument
 * constructor of ServiceError takes its text from there, and callers with more to say can put
 * their own sentence after it and use the other constructor. RegistryFailure instead keeps the
 * text of the exception it is given and chooses only the number.
 */
#include "platform/service/service_error.h"

#include "platform/registry/registry.h"

namespace halvex::platform {

std::string ServiceErrorText(uint32_t code) {
  switch (code) {
    case kErrorSuccess:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidData:
      return "The data is invalid.";
    case kErrorRegistryCorrupt:
      return "The registry is corrupted.";
    case kErrorRegistryIoFailed:
      return "An I/O operation initiated by the registry failed unrecoverably.";
    case kErrorInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorInvalidServiceControl:
      return "The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has "
             "no enabled devices associated with it.";
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptControl:
      return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
      return "The service process could not connect to the service controller.";
    case kErrorExceptionInService:
      return "An exception occurred in the service when handling the control request.";
    case kErrorServiceSpecificError:
      return "The service has returned a service-specific error code.";
    case kErrorProcessAborted:
      return "The process terminated unexpectedly.";
    case kErrorServiceLogonFailed:
      return "The service did not start due to a logon failure.";
    case kErrorServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case kErrorServiceExists:
      return "The specified service already exists.";
    case kErrorServiceNeverStarted:
      return "No attempts to start the service have been made since the last boot.";
  }
  // Reached for numbers that have no case above, so the function gives a text for every code: 1
  // becomes "Error 1.".
  return "Error " + std::to_string(code) + ".";
}

// Delegates to the other constructor, so what() holds the standard text and code() the number it
// was looked up by.
ServiceError::ServiceError(uint32_t code) : ServiceError(code, ServiceErrorText(code)) {}

ServiceError::ServiceError(uint32_t code, const std::string& text)
    : std::runtime_error(text), code_(code) {}

// Builds the error and returns it; throwing it is left to the caller. The choice rests on the
// exception's dynamic type, so it must be caught by reference: a copy made as std::exception would
// lose its type and its text, and end up as kErrorRegistryIoFailed.
ServiceError RegistryFailure(const std::exception& registry_error) {
  if (dynamic_cast<const RegistryAccessDenied*>(&registry_error) != nullptr) {
    return ServiceError(kErrorAccessDenied, registry_error.what());
  }
  if (dynamic_cast<const RegistryStoreDamaged*>(&registry_error) != nullptr) {
    return ServiceError(kErrorRegistryCorrupt, registry_error.what());
  }
  // The fallback for every type not tested above, including exceptions that do not come from the
  // registry.
  return ServiceError(kErrorRegistryIoFailed, registry_error.what());
}

}  // namespace halvex::platform
