// Errors of the service layer, numbered and worded as the Windows service control manager
// words them, so that an administrator and the settings applet see familiar texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace halvex::platform {

// Windows error numbers that the service layer reports.
enum ServiceErrorCode : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorInvalidData = 13,
  kErrorRegistryCorrupt = 1015,
  kErrorRegistryIoFailed = 1016,
  kErrorInvalidName = 123,
  kErrorInvalidServiceControl = 1052,
  kErrorServiceRequestTimeout = 1053,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDisabled = 1058,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceCannotAcceptControl = 1061,
  kErrorServiceNotActive = 1062,
  kErrorFailedServiceControllerConnect = 1063,
  kErrorExceptionInService = 1064,
  kErrorServiceSpecificError = 1066,
  kErrorProcessAborted = 1067,
  kErrorServiceLogonFailed = 1069,
  kErrorServiceMarkedForDelete = 1072,
  kErrorServiceExists = 1073,
  kErrorServiceNeverStarted = 1077,
};

// The Windows text of an error number ("The service has not been started."); for a number
// without a text of its own, "Error " + number + ".".
std::string ServiceErrorText(uint32_t code);

// A failure of a service operation. `code()` is the Windows error number; what() is its text,
// or a more precise text where the layer has one (for example the reason an exec failed).
class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(uint32_t code);
  ServiceError(uint32_t code, const std::string& text);

  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// A failure of the registry store as the service layer reports it, with the store's text:
// kErrorAccessDenied when the process may not read or write it, kErrorRegistryCorrupt when
// it is damaged, kErrorRegistryIoFailed for anything else (it cannot be opened or created).
ServiceError RegistryFailure(const std::exception& registry_error);

}  // namespace halvex::platform
