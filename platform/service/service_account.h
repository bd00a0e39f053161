// The account a service runs under: the registration's "ObjectName", mapped to a user of this
// system. The design's account LocalSystem is the system's own unprivileged user (made by the
// package), never root: a service program reads outside input, and a flaw in it must not be a
// flaw of the whole machine.
//
//   "LocalSystem" (any letter case) or empty  the system user: $HALVEX_SERVICE_USER when set and
//                                             not empty (tests, private installations), else
//                                             "halvex"
//   ".\name" or "name"                        the local user "name"
//   "DOMAIN\name"                             refused: this system has no domains
//
// The manager resolves the account before it starts anything, so that an account that cannot
// be found is refused with the error Windows gives, and the service's supervisor becomes the
// account before the program runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/system_user.h"

namespace halvex::platform {

inline constexpr char kLocalSystemAccount[] = "LocalSystem";
inline constexpr char kSystemUserVariable[] = "HALVEX_SERVICE_USER";

struct ServiceAccount {
  std::string object_name;  // as registered
  std::string user;         // the user it stands for
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups of the user, its own group among them
};

// The user of `object_name`. Throws ServiceError(kErrorServiceLogonFailed) naming the account
// when it cannot be found.
ServiceAccount ResolveServiceAccount(const std::string& object_name);

// Whether this process may run a service under `account`: it is root, or it is the account's
// user already (a supervisor that has become the account starts the program again). Throws
// ServiceError(kErrorAccessDenied) otherwise.
void CheckMayRunAs(const ServiceAccount& account);

// Makes this process the account's user for good: supplementary groups, group and user, and
// then checks that neither root's user nor root's group can be taken back. Nothing is done
// when the process is that user already. Throws ServiceError(kErrorServiceLogonFailed) when a
// step fails. REQUIRES: no other thread runs.
void BecomeServiceAccount(const ServiceAccount& account);

}  // namespace halvex::platform
