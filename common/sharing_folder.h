// The exchange folder when the setting FolderSharing is missing: "Sharing" in the export
// service's data folder (common/data_folders.h). The export service delivers there, and the
// settings applet shows and stores the same folder, so that a save that changed nothing leaves
// the packages where they went before.
#pragma once

#include <string>

namespace halvex {

// ProgramDataFolder("HalvexExport_Out") + "Sharing", without a trailing "/".
std::string DefaultSharingFolder();

}  // namespace halvex
