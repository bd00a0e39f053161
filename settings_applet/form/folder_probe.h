// The writability probe of the folder pickers: whether a new file can be created in a folder.
#pragma once

#include <string>

namespace halvex::applet {

// Creates a new file "temp.tmp" in folder for reading and writing, closes and deletes it, and
// returns true; false when it cannot be created. A file of that name that is there already is
// never opened, changed or deleted: the probe then uses a fresh name ("temp1.tmp", ...).
bool CanCreateFileIn(const std::string& folder);

}  // namespace halvex::applet
