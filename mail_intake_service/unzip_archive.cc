#include "mail_intake_service/unzip_archive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "common/zip_reader.h"
#include "mail_intake_service/import_files.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"

namespace halvex {

namespace {

using platform::UniqueFd;

// The names of the working folders; the intake's own (import_files.h).
const std::string kUnpackFolderPrefix = std::string(kIntakeWorkFilePrefix) + "unzip-";

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// The parts of a member name between "/" and "\", without empty and "." parts. Throws for a
// name that would lead outside the target folder or take the name of the intake's own files.
std::vector<std::string> SafeParts(const std::string& name) {
  if (name.empty()) throw ArchiveRefused("A member has no name");
  if (name[0] == '/' || name[0] == '\\') {
    throw ArchiveRefused("The member name \"" + name + "\" is an absolute path");
  }
  // The system ends a path at a NUL byte: "..\0/x" would pass as a name and lead out as "..".
  if (name.find('\0') != std::string::npos) {
    throw ArchiveRefused("The member name \"" + name + "\" holds a NUL byte");
  }
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(begin, end - begin);
    if (part == "..") {
      throw ArchiveRefused("The member name \"" + name + "\" leads out of the folder");
    }
    if (parts.empty() && part.size() >= 2 && part[1] == ':') {
      throw ArchiveRefused("The member name \"" + name + "\" names a drive");
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    begin = end + 1;
  }
  if (!parts.empty() && IsIntakeWorkFileName(parts[0])) {
    throw ArchiveRefused("The member name \"" + name + "\" is kept for the intake's own files");
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

bool IsSymbolicLink(const ZipEntry& entry) {
  return S_ISLNK(static_cast<mode_t>(entry.external_attributes >> 16));
}

// Opens (creating when `create`) the folder parts[0..count) below `base`, never following a
// symbolic link. Without `create`, an invalid descriptor when a folder is missing.
UniqueFd OpenFolder(int base, const std::vector<std::string>& parts, size_t count,
                    bool create = true) {
  UniqueFd current(dup(base));
  if (!current) Fail("Cannot open the target folder", errno);
  for (size_t i = 0; i < count; ++i) {
    if (create && mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      Fail("Cannot create the folder " + parts[i], errno);
    }
    UniqueFd next(
        openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (!create && errno == ENOENT) return UniqueFd();
      Fail("Cannot open the folder " + Joined({parts.begin(), parts.begin() + i + 1}), errno);
    }
    current = std::move(next);
  }
  return current;
}

timespec DosTime(uint32_t dos) {
  tm fields{};
  fields.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  fields.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  fields.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  fields.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  fields.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  fields.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  fields.tm_isdst = -1;
  timespec time{};
  time.tv_sec = mktime(&fields);
  return time;
}

// The stored permission for the owner (received data is not for other users to read).
mode_t FileMode(uint32_t external_attributes) {
  const mode_t unix_mode = external_attributes >> 16;
  if (S_ISREG(unix_mode)) return unix_mode & 0700;
  return (external_attributes & 0x01) != 0 ? 0400 : 0600;  // the DOS read-only mark
}

struct Member {
  std::vector<std::string> parts;
  bool folder = false;
};

// Every check that can be made before anything is written; the members, in archive order.
std::vector<Member> CheckMembers(const std::string& archive, const std::string& target_folder,
                                 const std::string& password, uint64_t max_file_size) {
  std::vector<Member> members;
  uint64_t total = 0;
  ZipReader reader(archive);
  ZipEntry entry;
  while (reader.Next(&entry)) {
    Member member{SafeParts(entry.name), entry.is_folder()};
    if (IsSymbolicLink(entry)) {
      throw ArchiveRefused("The member \"" + entry.name + "\" is a symbolic link");
    }
    const bool holds_data = entry.size > 0 || entry.packed_size > 0;
    if (!password.empty() && holds_data && !entry.encrypted) {
      throw ArchiveRefused("The member \"" + entry.name +
                           "\" is not encrypted with the archive password");
    }
    if (entry.size > max_file_size) {
      throw ArchiveRefused("The member \"" + entry.name + "\" unpacks to " +
                           std::to_string(entry.size) + " bytes, more than the limit of " +
                           std::to_string(max_file_size) + " bytes");
    }
    if (!member.folder) total += entry.size;
    if (!member.parts.empty()) members.push_back(std::move(member));
  }
  // Refused before its folders are made, as any archive that would unpack no file is.
  if (std::none_of(members.begin(), members.end(), [](const Member& m) { return !m.folder; })) {
    throw ArchiveRefused("The archive holds no file");
  }
  struct statvfs fs {};
  if (statvfs(target_folder.c_str(), &fs) != 0) Fail("Cannot open " + target_folder, errno);
  const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (total > free_bytes) {
    throw std::runtime_error("The archive unpacks to " + std::to_string(total) +
                             " bytes, more than the " + std::to_string(free_bytes) +
                             " bytes free in " + target_folder);
  }
  return members;
}

// Unpacks the current member of `reader` into the working folder `work`.
void ExtractMember(ZipReader& reader, const ZipEntry& entry, const Member& member, int work,
                   const std::string& password) {
  UniqueFd folder = OpenFolder(work, member.parts, member.parts.size() - 1);
  const std::string& name = member.parts.back();
  unlinkat(folder.get(), name.c_str(), 0);  // a later member of the same name wins
  UniqueFd out(openat(folder.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) Fail("Cannot create " + entry.name, errno);
  uint64_t unpacked = 0;
  reader.Extract(password, [&](std::string_view bytes) {
    unpacked += bytes.size();
    if (unpacked > entry.size) {
      throw ArchiveRefused("The member \"" + entry.name + "\" unpacks to more than the " +
                           std::to_string(entry.size) + " bytes it declares");
    }
    if (const int error = platform::WriteAll(out.get(), bytes)) {
      Fail("Cannot write " + entry.name, error);
    }
  });
  fchmod(out.get(), FileMode(entry.external_attributes));
  if (entry.dos_date != 0) {
    const timespec times[2] = {DosTime(entry.dos_date), DosTime(entry.dos_date)};
    futimens(out.get(), times);
  }
}

// A folder where the archive has a file, or a file where it has a folder, would stop the
// move into place half-way: found before anything moves.
void CheckPlaces(int target, const std::vector<Member>& members) {
  for (const Member& member : members) {
    const size_t folders = member.folder ? member.parts.size() : member.parts.size() - 1;
    UniqueFd folder = OpenFolder(target, member.parts, folders, false);
    if (!folder || member.folder) continue;
    struct stat st {};
    if (fstatat(folder.get(), member.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      throw std::runtime_error("The folder holds a folder \"" + Joined(member.parts) +
                               "\" where the archive has a file");
    }
  }
}

// The parts of a path of UnpackedArchive.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t end; (end = path.find('/', begin)) != std::string::npos; begin = end + 1) {
    parts.push_back(path.substr(begin, end - begin));
  }
  parts.push_back(path.substr(begin));
  return parts;
}

// Moves the unpacked files into `target`; the names of the files moved.
std::vector<std::string> MoveIntoPlace(const UnpackedArchive& unpacked, int target) {
  std::vector<Member> members;
  for (const std::string& path : unpacked.folders()) members.push_back({PathParts(path), true});
  for (const std::string& path : unpacked.files()) members.push_back({PathParts(path), false});
  CheckPlaces(target, members);
  UniqueFd work(open(unpacked.folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work) Fail("Cannot open " + unpacked.folder(), errno);
  for (const Member& member : members) {
    if (member.folder) {
      OpenFolder(target, member.parts, member.parts.size());
      continue;
    }
    const size_t folders = member.parts.size() - 1;
    UniqueFd from = OpenFolder(work.get(), member.parts, folders, false);
    UniqueFd to = OpenFolder(target, member.parts, folders);
    const char* name = member.parts.back().c_str();
    if (!from || renameat(from.get(), name, to.get(), name) != 0) {
      Fail("Cannot write " + Joined(member.parts), errno);
    }
  }
  return unpacked.files();
}

// A new working folder in `folder`; its path, ending in "/".
std::string MakeWorkFolder(const std::string& folder) {
  std::string pattern = folder + kUnpackFolderPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("Cannot create a folder in " + folder, errno);
  return pattern + "/";
}

}  // namespace

UnpackedArchive::UnpackedArchive(UnpackedArchive&& other) noexcept
    : folder_(std::move(other.folder_)),
      files_(std::move(other.files_)),
      folders_(std::move(other.folders_)) {
  other.folder_.clear();
}

UnpackedArchive::~UnpackedArchive() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);  // removes links, never follows them
}

UnpackedArchive UnpackArchive(const std::string& archive, const std::string& folder,
                              const std::string& password, uint64_t max_file_size) {
  // An archive that cannot be opened is not found at fault for it: its bytes were never read.
  if (!UniqueFd(open(archive.c_str(), O_RDONLY | O_CLOEXEC))) {
    Fail("Cannot open the archive \"" + archive + "\"", errno);
  }
  try {
    const std::vector<Member> members = CheckMembers(archive, folder, password, max_file_size);
    UnpackedArchive unpacked(MakeWorkFolder(folder));
    UniqueFd work(open(unpacked.folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work) Fail("Cannot open " + unpacked.folder(), errno);
    std::set<std::string> extracted;
    ZipReader reader(archive);
    ZipEntry entry;
    size_t index = 0;
    while (reader.Next(&entry)) {
      if (SafeParts(entry.name).empty()) continue;  // the archive's own root
      const Member& member = members.at(index++);
      const std::string path = Joined(member.parts);
      if (member.folder) {
        OpenFolder(work.get(), member.parts, member.parts.size());
        unpacked.folders_.push_back(path);
      } else {
        ExtractMember(reader, entry, member, work.get(), password);
        if (extracted.insert(path).second) unpacked.files_.push_back(path);
      }
    }
    if (unpacked.files_.empty()) throw ArchiveRefused("The archive holds no file");
    return unpacked;
  } catch (const ZipError& e) {
    // Not a ZIP archive, damaged, or not for this password.
    throw ArchiveRefused(e.what());
  }
}

void RemoveLeftUnpackFolders(const std::string& folder) {
  for (const std::string& path : WorkEntriesLeft(folder, kUnpackFolderPrefix, S_IFDIR)) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

bool UnZipArchive(const std::string& archive, const std::string& target_folder,
                  const std::string& password, std::string* error, uint64_t max_file_size,
                  std::vector<std::string>* files) {
  try {
    UniqueFd target(open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target) Fail("Cannot open " + target_folder, errno);
    const UnpackedArchive unpacked = UnpackArchive(archive, target_folder, password, max_file_size);
    std::vector<std::string> moved = MoveIntoPlace(unpacked, target.get());
    if (files != nullptr) *files = std::move(moved);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace halvex
