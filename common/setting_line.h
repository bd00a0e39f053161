// The line that names the setting an error comes from. It follows the error's own line in the
// journal or the event log, so that an administrator sees which value to mend and what it is:
//
//   Setting FolderSharing of HKLM\SOFTWARE\Halvex\DBServer = "/srv/halvex/exchange/"
//   Setting POP3Port of HKLM\SOFTWARE\Halvex\DBServer\POP3\Mervo = 110
//
// The value is the one in effect (a missing value's default). The value of a secret (the
// `secret` mark of the settings table, settings.h) is never shown: only whether it is empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// key: one of the key paths of settings.h; name: one of its value names.
std::string SettingLine(std::string_view key, std::string_view name, std::string_view value);
std::string SettingLine(std::string_view key, std::string_view name, int64_t value);

}  // namespace halvex
