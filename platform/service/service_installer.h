// Registration of services in the registry, under "System\ControlSet001\Services\" + name,
// with the values the Windows service control manager keeps there.
#pragma once

#include <string>

#include "platform/service/service.h"

namespace halvex::platform {

// Creates the service's key with "Type", "Start", "ErrorControl", "ImagePath" (`image_path`),
// "DisplayName" and "ObjectName". Throws ServiceError: kErrorServiceExists when the key is
// there already, kErrorAccessDenied when it cannot be created or written.
void InstallService(const ServiceProperties& properties, const std::string& image_path);

// Removes the service's key. A service that is running is only marked ("DeleteFlag" = 1, as
// Windows does) and its key goes when it stops. Throws ServiceError: kErrorServiceDoesNotExist,
// kErrorAccessDenied.
void UninstallService(const std::string& service_name);

// Called by a service process as it ends: removes its key when it was marked for deletion.
// Never throws.
void DeleteServiceKeyIfMarked(const std::string& service_name);

// The absolute path of the running program (what "ImagePath" holds).
std::string CurrentExecutablePath();

}  // namespace halvex::platform
