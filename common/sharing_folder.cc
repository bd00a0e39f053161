/*
 * Joins folder and name with no separator, so ProgramDataFolder's result must end in one.
 */
#include "common/sharing_folder.h"

#include "common/data_folders.h"
#include "common/journal_program.h"
#include "common/settings.h"

namespace halvex {

std::string DefaultSharingFolder() {
  return ProgramDataFolder(kExportServiceJournal.program) + kSharingFolderName;
}

}  // namespace halvex
