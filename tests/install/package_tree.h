// What the installation holds, package by package: the folders, files and links that each
// Debian package installs, relative to the root. The tests of the installation into a
// temporary root and of the packages compare what they find with it.
#pragma once

#include <map>
#include <string>

namespace halvex::testing {

enum class Package { kHalvex, kHalvexConfig };

// Path relative to the root -> 'd' (folder), 'f' (file) or 'l' (symbolic link).
using FileTree = std::map<std::string, char>;

// What `package` installs. The pages made from doc/<name>.<section>.md are taken from the
// source tree as it is.
FileTree PackageTree(Package package);

// Every folder, file and link below `root`, relative to it.
FileTree TreeOf(const std::string& root);

// Checks (with EXPECT) what the files of `package`, installed or unpacked below `root`, hold:
// modes, where the links lead, the D-Bus files, the unit, the environment file, the language
// file.
void ExpectPackageContents(const std::string& root, Package package);

}  // namespace halvex::testing
