// Where the programs keep their journals and their data. The programs' own folder holds
// programs and their resource library only; a folder for data that is not set in the settings
// is one of these. Each function reads the environment at every call, so that tests (and the
// demonstration) can name folders of their own.
#pragma once

#include <string>

namespace halvex {

// The folder of the journals: $HALVEX_LOG_DIR + "/" when set and not empty, else
// "/var/log/halvex/". Ends in "/".
std::string LogFolder();

// The root of the programs' data: $HALVEX_DATA_DIR + "/" when set and not empty, else
// "/var/lib/halvex/". Ends in "/".
std::string DataRoot();

// The data folder of one program (named like its executable, e.g. "HalvexExport_Out"):
// DataRoot() + program + "/".
std::string ProgramDataFolder(const std::string& program);

// Creates a folder with every missing parent, each new one open to its owner and group only
// (mode 0750, less the umask) and, when root makes it, given as GiveToFolderOwner gives it.
// Folders that exist keep their modes. Throws std::runtime_error naming the folder that cannot
// be created and why.
void CreateDataFolder(const std::string& folder);

// What root makes (an administrator's run by hand, the package's scripts) in a folder of
// another user, the services' account, becomes that user's and group's, as if the services had
// made it, so that they go on writing there. Nothing happens for another process or in a
// folder of root's. Failures are ignored.
void GiveToFolderOwner(const std::string& path);

}  // namespace halvex
