/*
 * Reads the user name only when its value exists, so a missing one stays empty, and leaves the
 * password to ReadAccountValue.
 */
#include "common/database_logon.h"

#include "common/registry_binary_string.h"
#include "common/settings.h"

namespace halvex {

DatabaseLogon ReadDatabaseLogon(platform::Registry& opened_settings_key) {
  DatabaseLogon logon;
  if (opened_settings_key.ValueExists(kDBUserName)) {
    logon.user_name = opened_settings_key.ReadString(kDBUserName);
  }
  logon.password = ReadAccountValue(opened_settings_key, kDBPassword);
  return logon;
}

}  // namespace halvex
