// The file version of a program file: the text that the build gives our programs (the macro
// HALVEX_VERSION of the top CMakeLists) and keeps in the ELF section ".halvex_version" of every
// program that links this unit, in place of a version resource.
#pragma once

#include <string>

namespace halvex {

// The version text kept in `file_name`'s ".halvex_version" section; empty when the file cannot
// be read, is no ELF file or has no such section. Never throws.
std::string GetFileVersion(const std::string& file_name);

// The version this program was built with.
const char* ProgramFileVersion();

}  // namespace halvex
