// Where the programs keep their journals and their data. The programs' own folder holds
// programs and their resource library only; a folder for data that is not set in the settings
// is one of these: LogFolder() for journals, a program's data folder below DataRoot() for the
// rest (platform/base/system_folders.h).
#pragma once

#include <string>

#include "platform/base/system_folders.h"  // LogFolder, DataRoot, GiveToFolderOwner

namespace halvex {

// The data folder of one program (named like its executable, e.g. "HalvexExport_Out"):
// DataRoot() + program + "/".
std::string ProgramDataFolder(const std::string& program);

// Creates a folder with every missing parent, each new one open to its owner and group only
// (mode 0750, less the umask) and, when root makes it, given as GiveToFolderOwner gives it.
// Folders that exist keep their modes. Throws std::runtime_error naming the folder that cannot
// be created and why.
void CreateDataFolder(const std::string& folder);

}  // namespace halvex
