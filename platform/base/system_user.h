// The system's own unprivileged user, which the package makes: the services, their supervisors
// and the COM intake server run as this user, never as root. The service manager maps the
// design's account LocalSystem to it; the bus activation file and policy name it.
#pragma once

namespace halvex {

inline constexpr char kSystemUser[] = "halvex";

}  // namespace halvex
