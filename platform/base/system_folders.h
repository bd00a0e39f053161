// Where the system keeps its journals, its events and its data when the settings name no other
// place. Each function reads the environment at every call, so that tests (and the
// demonstration) can name folders of their own.
#pragma once

#include <string>

namespace halvex {

// The folder of the journals and of the events file: $HALVEX_LOG_DIR + "/" when set and not
// empty, else "/var/log/halvex/". Ends in "/".
std::string LogFolder();

// The root of the programs' data: $HALVEX_DATA_DIR + "/" when set and not empty, else
// "/var/lib/halvex/". Ends in "/".
std::string DataRoot();

}  // namespace halvex
