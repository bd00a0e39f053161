#include "mail_intake_service/unzip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "common/zip_reader.h"

namespace halvex {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// The parts of a member name between "/" and "\", without empty and "." parts. Throws for a
// name that would lead outside the target folder.
std::vector<std::string> SafeParts(const std::string& name) {
  if (name.empty()) throw std::runtime_error("A member has no name");
  if (name[0] == '/' || name[0] == '\\') {
    throw std::runtime_error("The member name \"" + name + "\" is an absolute path");
  }
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(begin, end - begin);
    if (part == "..") {
      throw std::runtime_error("The member name \"" + name + "\" leads out of the folder");
    }
    if (parts.empty() && part.size() >= 2 && part[1] == ':') {
      throw std::runtime_error("The member name \"" + name + "\" names a drive");
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    begin = end + 1;
  }
  return parts;
}

// Opens (creating when missing) the folder parts[0..count) below `base`, never following a
// symbolic link.
Fd OpenFolder(int base, const std::vector<std::string>& parts, size_t count) {
  Fd current(dup(base));
  if (current.get() < 0) Fail("Cannot open the target folder", errno);
  for (size_t i = 0; i < count; ++i) {
    if (mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      Fail("Cannot create the folder " + parts[i], errno);
    }
    Fd next(
        openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) Fail("Cannot open the folder " + parts[i], errno);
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

mode_t FileMode(uint32_t external_attributes) {
  const mode_t unix_mode = external_attributes >> 16;
  if (S_ISREG(unix_mode)) return unix_mode & 0777;
  return (external_attributes & 0x01) != 0 ? 0444 : 0644;  // the DOS read-only mark
}

void ExtractMember(ZipReader& reader, const ZipEntry& entry, int target,
                   const std::string& password) {
  const std::vector<std::string> parts = SafeParts(entry.name);
  if (parts.empty()) return;  // the archive's own root
  if (entry.is_folder()) {
    OpenFolder(target, parts, parts.size());
    return;
  }
  Fd folder = OpenFolder(target, parts, parts.size() - 1);
  const std::string& name = parts.back();
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      ".halvex-unzip-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  unlinkat(folder.get(), temp.c_str(), 0);
  Fd out(openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) Fail("Cannot create " + name, errno);
  try {
    reader.Extract(password, [&](std::string_view bytes) {
      size_t written = 0;
      while (written < bytes.size()) {
        const ssize_t n = write(out.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
          if (errno == EINTR) continue;
          Fail("Cannot write " + name, errno);
        }
        written += static_cast<size_t>(n);
      }
    });
    fchmod(out.get(), FileMode(entry.external_attributes));
    if (entry.dos_date != 0) {
      const timespec times[2] = {DosTime(entry.dos_date), DosTime(entry.dos_date)};
      futimens(out.get(), times);
    }
    if (renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
      Fail("Cannot write " + name, errno);
    }
  } catch (...) {
    unlinkat(folder.get(), temp.c_str(), 0);
    throw;
  }
}

}  // namespace

bool UnZipArchive(const std::string& archive, const std::string& target_folder,
                  const std::string& password, std::string* error) {
  try {
    // Every name is checked before anything is written.
    {
      ZipReader reader(archive);
      ZipEntry entry;
      while (reader.Next(&entry)) SafeParts(entry.name);
    }
    Fd target(open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0) Fail("Cannot open " + target_folder, errno);
    ZipReader reader(archive);
    ZipEntry entry;
    int extracted = 0;
    while (reader.Next(&entry)) {
      ExtractMember(reader, entry, target.get(), password);
      if (!entry.is_folder()) ++extracted;
    }
    if (extracted == 0 && error != nullptr) *error = "The archive holds no file";
    return extracted > 0;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

}  // namespace halvex
