// Where the system keeps its journals, its events and its data when the settings name no other
// place, and who owns what is made there. Each function reads the environment at every call, so
// that tests (and the demonstration) can name folders of their own.
#pragma once

#include <string>

namespace halvex {

// The folder of the journals and of the events file: $HALVEX_LOG_DIR + "/" when set and not
// empty, else "/var/log/halvex/". Ends in "/".
std::string LogFolder();

// The root of the programs' data: $HALVEX_DATA_DIR + "/" when set and not empty, else
// "/var/lib/halvex/". Ends in "/".
std::string DataRoot();

// What root makes (an administrator's run by hand, the package's scripts) in a folder of
// another user, the services' account, becomes that user's and group's, as if the services had
// made it, so that they go on writing there: folders and journals, the events file. Nothing
// happens for another process or in a folder of root's. Failures are ignored.
void GiveToFolderOwner(const std::string& path);

}  // namespace halvex
