// The data-exchange database logon as the settings key holds it: the user in `DBUserName`
// (REG_SZ) and the password as the account value `DBPassword`.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace halvex {

struct DatabaseLogon {
  std::string user_name;
  std::string password;  // plain text (UTF-8)
};

// Reads the logon from the settings key the caller has opened (how it opens the key, and what a
// key it cannot open means, is the caller's choice). A missing value reads as "". Throws
// platform::RegistryError for a value of the wrong type; a password still kept as text is
// rewritten in its binary form as ReadAccountValue does, when the key is open for writing.
DatabaseLogon ReadDatabaseLogon(platform::Registry& opened_settings_key);

}  // namespace halvex
