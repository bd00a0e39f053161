/*
 * Turns a registered account name into the ids and groups of a local user, and changes the calling
 * process into that user. ResolveServiceAccount does the lookups and returns a filled
 * ServiceAccount; the other two functions work only from that struct and consult no user database.
 * BecomeServiceAccount calls CheckMayRunAs itself before it changes any id. Failures to find or
 * become the user end in LogonFailed, while a caller without the right to switch gets
 * kErrorAccessDenied.
 */
#include "platform/service/service_account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii_case.h"
#include "platform/service/service_error.h"

namespace halvex::platform {
namespace {

std::string LocalSystemUser() {
  const char* user = std::getenv(kSystemUserVariable);
  return user != nullptr && *user != '\0' ? user : kSystemUser;
}

[[noreturn]] void LogonFailed(const std::string& why) {
  throw ServiceError(kErrorServiceLogonFailed,
                     ServiceErrorText(kErrorServiceLogonFailed) + " " + why);
}

// Reads errno for the reason, so it must be called straight after the failing call, or after errno
// has been set by hand.
[[noreturn]] void StepFailed(const ServiceAccount& account, const char* step) {
  LogonFailed("The service's process cannot become the user \"" + account.user + "\" (" + step +
              ": " + std::strerror(errno) + ").");
}

}  // namespace

ServiceAccount ResolveServiceAccount(const std::string& object_name) {
  ServiceAccount account;
  account.object_name = object_name;
  const size_t backslash = object_name.find('\\');
  std::string described;
  if (object_name.empty() || EqualsIgnoreCase(object_name, kLocalSystemAccount)) {
    account.user = LocalSystemUser();
    described = "The account \"" + std::string(kLocalSystemAccount) +
                "\" of the service stands for the system user \"" + account.user + "\"";
  } else if (backslash == std::string::npos || object_name.compare(0, backslash, ".") == 0) {
    // With no backslash the name is taken whole. Otherwise the part before it is exactly ".", so
    // two characters are dropped: ".\name" gives "name". A name such as "\name" has an empty first
    // part, not ".", and is refused below.
    account.user = backslash == std::string::npos ? object_name : object_name.substr(2);
    described = "The account \"" + object_name + "\" of the service names the user \"" +
                account.user + "\"";
  } else {
    LogonFailed("The account \"" + object_name + "\" of the service belongs to the domain \"" +
                object_name.substr(0, backslash) + "\"; this system has local accounts only.");
  }

  // sysconf may give -1 when the system states no limit; 16384 bytes is then the first size.
  // Either way it is only a starting point, since the loop doubles the buffer on ERANGE.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = getpwnam_r(account.user.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // getpwnam_r reports an unknown user as result 0 with a null entry, so error tells a failed
  // lookup from a missing user.
  if (found == nullptr) {
    LogonFailed(described + ", which " +
                (error != 0 ? "cannot be looked up: " + std::string(std::strerror(error))
                            : std::string("does not exist on this system")) +
                ".");
  }
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  int count = 16;
  account.groups.resize(static_cast<size_t>(count));
  // When the array is too small, getgrouplist returns -1 and puts the needed number in count. A
  // user in 20 groups fails with 16, gets an array of 20 and succeeds; for one in 3 groups the
  // resize after the loop cuts the array to 3.
  while (getgrouplist(account.user.c_str(), account.gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
  }
  account.groups.resize(static_cast<size_t>(count));
  return account;
}

void CheckMayRunAs(const ServiceAccount& account) {
  const uid_t self = geteuid();
  if (self == 0 || self == account.uid) return;
  throw ServiceError(kErrorAccessDenied, ServiceErrorText(kErrorAccessDenied) +
                                             " Only root starts a service under the user \"" +
                                             account.user + "\".");
}

void BecomeServiceAccount(const ServiceAccount& account) {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  getresuid(&ruid, &euid, &suid);
  if (ruid == account.uid && euid == account.uid && suid == account.uid && account.uid != 0) {
    return;  // the account's user already (a supervisor restarting its program)
  }
  if (euid == 0 && account.uid == 0) return;  // a private installation's services run as root
  CheckMayRunAs(account);
  // The order matters: setting groups and group ids needs the privilege that setresuid gives up,
  // so the user id goes last.
  if (setgroups(account.groups.size(), account.groups.data()) != 0) {
    StepFailed(account, "setgroups");
  }
  if (setresgid(account.gid, account.gid, account.gid) != 0) StepFailed(account, "setresgid");
  if (setresuid(account.uid, account.uid, account.uid) != 0) StepFailed(account, "setresuid");
  // No way back: every id is the account's, and root's user and group cannot be taken again.
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  if (ruid != account.uid || euid != account.uid || suid != account.uid || rgid != account.gid ||
      egid != account.gid || sgid != account.gid) {
    // The calls before this did not fail, so errno is set here to give StepFailed a reason to
    // print.
    errno = EPERM;
    StepFailed(account, "the ids did not change");
  }
  // These calls are probes that are meant to fail: a result of 0 means the process got root back.
  if (account.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
    errno = EPERM;
    StepFailed(account, "root could be taken back");
  }
  if (account.gid != 0 && (setgid(0) == 0 || setegid(0) == 0)) {
    errno = EPERM;
    StepFailed(account, "root's group could be taken back");
  }
}

}  // namespace halvex::platform
