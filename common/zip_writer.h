// Writing the exchange ZIP archives: a package is made by its first member and grows by one
// member per packed file. The reading counterpart is zip_reader.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// Whether ZipArchive flushes the archive to disk before it returns: after every change, or
// never, for an archive built in many steps that its caller flushes once it is complete (until
// then the archive lives in the file system's cache, and a machine that stops may leave it
// incomplete or empty).
enum class ArchiveFlush { kEachChange, kByCaller };

// Adds the file `file_name` to the ZIP archive `archive_name`, creating the archive when it does
// not exist (or is an empty file); the members already in it stay. The member is named by the
// file's name without its folder, deflated at level 6 and, when `password` is not empty,
// encrypted with the traditional PKWARE encryption (ZipCrypto) under the password's bytes.
//
// A new archive is written as a new file beside the final name, flushed and renamed over it. A
// member added to an existing archive is appended in place: the members already stored are not
// rewritten, so the cost is that of the new member and the archive's directory. The new data go
// where the directory began, the directory follows with the new entry, and the file is flushed
// to disk; should anything fail on the way (a write error, a full disk, the source unreadable
// midway), the old directory is written back, the file cut to its old length and flushed, so
// the archive has exactly its old bytes again. While a member is appended, a reader may find the
// archive incomplete; a machine that stops in the middle of an append can leave it without its
// directory.
//
// REQUIRES: an existing archive has the plain layout that this function writes (no data before
// the first member, no ZIP64 records, one disk) and no member of the file's name, letter case
// aside; any other archive is refused and left as it is.
//
// Returns true when the archive exists afterwards with the member in it; any failure gives
// false (a missing folder, a source that is not a readable file, an existing file that is not
// such an archive or already holds a member of the name, a password holding the byte 0, which
// the encryption cannot take, a member or an archive that would outgrow the 4 GiB and
// 65534-member limits of the plain ZIP records, a full disk) and, when `reason` is given, says
// why in *reason ("cannot add to /srv/out/p.zip: No space left on device"). Never throws. Any
// thread; two calls must not update the same archive at the same time.
//
// `file_crc`, when given, is the CRC-32 of the file's bytes as the caller wrote them from
// memory: the file is then read once instead of twice (the encryption header needs the CRC
// before the data); a file whose bytes do not match it fails the packing.
//
// `flush`: with kByCaller nothing is flushed to disk (see ArchiveFlush); the bytes are the same.
bool ZipArchive(const std::string& archive_name, const std::string& file_name,
                const std::string& password, std::string* reason = nullptr,
                std::optional<uint32_t> file_crc = std::nullopt,
                ArchiveFlush flush = ArchiveFlush::kEachChange);

}  // namespace halvex
