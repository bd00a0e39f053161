// Packing files into the exchange ZIP archives.
#pragma once

#include <string>

namespace halvex {

// Adds the file `file_name` to the ZIP archive `archive_name`, creating the archive when it does
// not exist; the members already in it stay, except one of the same name (letter case aside),
// which the new member replaces. The member is named by the file's name without its folder,
// deflated at level 6 and, when `password` is not empty, encrypted with the traditional PKWARE
// encryption (ZipCrypto) under the password's bytes.
//
// The archive is written as a new file beside the old one, flushed to disk and renamed over
// it, so a failure at any point leaves the old archive as it was. Returns true when the archive
// exists afterwards with the member in it; any failure gives false (a missing folder, a source
// that is not a readable file, an existing file that is not a ZIP archive, a password holding
// the byte 0, which the encryption cannot take). Never throws. Any thread; two calls must not
// update the same archive at the same time.
bool ZipArchive(const std::string& archive_name, const std::string& file_name,
                const std::string& password);

}  // namespace halvex
