// The file name of the running program and the folder it lies in.
#pragma once

#include <string>

namespace halvex {

// The full path of the running program's executable (read from /proc/self/exe). Cannot fail
// in a running program; should the link be unreadable, it returns the empty string.
std::string GetModulePath();

// The folder of the running program's executable, ending in "/". Journals, debug copies and
// the resource library are found here.
std::string ProgramFolder();

// The folder part of a path, ending in "/" ("" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace halvex
