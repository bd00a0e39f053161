#include "common/zip_writer.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/module_path.h"
#include "common/zip_crypto.h"
#include "platform/base/ascii_case.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace halvex {
namespace {

constexpr int kDeflateLevel = 6;
constexpr size_t kChunk = 1 << 16;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagUtf8Name = 0x800;

// The temporary file beside the archive; removed unless Keep() is called.
class TempFile {
 public:
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool Create(const std::string& archive_name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path =
          archive_name + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
      // A package holds exported data: only its owner reads it.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        path_ = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

bool ReadAt(int fd, char* buf, size_t len, off_t offset, size_t& got) {
  for (;;) {
    ssize_t n = pread(fd, buf, len, offset);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Reads exactly `len` bytes at `offset`; false on an error or an early end of the file.
bool ReadFull(int fd, char* buf, size_t len, uint64_t offset) {
  while (len > 0) {
    size_t got = 0;
    if (!ReadAt(fd, buf, len, static_cast<off_t>(offset), got) || got == 0) return false;
    buf += got;
    len -= got;
    offset += got;
  }
  return true;
}

// The CRC of the whole file; the encryption header needs it before the data are written. A
// caller that wrote the file from memory gives it (`known`), and the file is read only once,
// while it is packed (which checks the CRC all the same).
bool FileCrc(int fd, uint64_t size, const std::optional<uint32_t>& known, uLong& crc) {
  if (known) {
    crc = *known;
    return true;
  }
  std::vector<char> buf(kChunk);
  crc = crc32(0L, Z_NULL, 0);
  uint64_t done = 0;
  while (done < size) {
    size_t got = 0;
    if (!ReadAt(fd, buf.data(), buf.size(), static_cast<off_t>(done), got) || got == 0) {
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(got));
    done += got;
  }
  return true;
}

uLong DosDate(time_t when) {
  tm t{};
  localtime_r(&when, &t);
  int year = t.tm_year + 1900;
  if (year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01, the format's first day
  return (static_cast<uLong>(year - 1980) << 25) | (static_cast<uLong>(t.tm_mon + 1) << 21) |
         (static_cast<uLong>(t.tm_mday) << 16) | (static_cast<uLong>(t.tm_hour) << 11) |
         (static_cast<uLong>(t.tm_min) << 5) | static_cast<uLong>(t.tm_sec / 2);
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Deflates `size` bytes of the file (and encrypts them under a password that is not empty),
// handing the stored bytes, the encryption header first, to `sink`. `crc` is the CRC of the
// whole file, which the encryption header needs before the data.
bool PackData(int fd, uint64_t size, uLong crc, const std::string& password,
              const std::function<bool(const char*, size_t)>& sink) {
  z_stream stream{};
  bool ok = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  std::unique_ptr<z_stream, int (*)(z_stream*)> stream_end(ok ? &stream : nullptr, deflateEnd);
  std::optional<ZipCrypto> crypto;
  if (ok && !password.empty()) {
    crypto.emplace(password);
    std::string header = crypto->EncryptHeader(static_cast<uint32_t>(crc));
    ok = sink(header.data(), header.size());
  }
  std::vector<char> in(kChunk), out(kChunk);
  uLong read_crc = crc32(0L, Z_NULL, 0);
  uint64_t done = 0;
  bool finished = false;
  while (ok && !finished) {
    size_t got = 0;
    if (done < size) {
      ok = ReadAt(fd, in.data(), in.size(), static_cast<off_t>(done), got) && got > 0;
      if (!ok) break;
      read_crc = crc32(read_crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
      done += got;
    }
    const int flush = done < size ? Z_NO_FLUSH : Z_FINISH;
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      int status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      finished = status == Z_STREAM_END;
      const size_t produced = out.size() - stream.avail_out;
      if (crypto) crypto->Encrypt(out.data(), produced);
      if (produced > 0 && !sink(out.data(), produced)) ok = false;
    } while (ok && stream.avail_out == 0);
  }
  // A file that changed between the two readings would carry a wrong CRC.
  return ok && read_crc == crc;
}

uLong MemberFlags(const std::string& name, const std::string& password) {
  return (IsAscii(name) ? 0 : kFlagUtf8Name) | (password.empty() ? 0 : kFlagEncrypted);
}

// Packs the file here and hands the stored bytes to minizip, whose own cipher cannot be used
// (zip_crypto.h).
bool AddMember(zipFile zip, const std::string& name, int fd, const struct stat& st,
               const std::string& password, const std::optional<uint32_t>& known_crc) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uLong crc = 0;
  if (!FileCrc(fd, size, known_crc, crc)) return false;
  zip_fileinfo info{};
  info.dosDate = DosDate(st.st_mtime);
  const int zip64 = size >= 0xF0000000u ? 1 : 0;  // deflate may grow data that does not shrink
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              kDeflateLevel, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              nullptr, 0, 0, MemberFlags(name, password), zip64) != ZIP_OK) {
    return false;
  }
  bool ok = PackData(fd, size, crc, password, [zip](const char* data, size_t n) {
    return zipWriteInFileInZip(zip, data, static_cast<unsigned>(n)) == ZIP_OK;
  });
  if (zipCloseFileInZipRaw64(zip, size, crc) != ZIP_OK) ok = false;
  return ok;
}

bool SyncPath(const std::string& path, int flags) {
  platform::UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC));
  return fd && fsync(fd.get()) == 0 && fd.Close() == 0;
}

// --- Appending a member in place -------------------------------------------------------------

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kVersionNeeded = 20;  // deflate, traditional encryption
// Sizes and offsets that reach these values would need the ZIP64 records.
constexpr uint64_t kMax32 = 0xFFFFFFFEu;
constexpr uint32_t kMaxEntries = 0xFFFEu;

uint16_t Get16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

uint32_t Get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
         (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Writes all `len` bytes at `offset`; false with errno set when that fails.
bool WriteAt(int fd, const char* data, size_t len, uint64_t offset) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  const int error = platform::WriteAll(fd, std::string_view(data, len));
  if (error != 0) errno = error;
  return error == 0;
}

// The end of an archive in the simple layout this program writes: the central directory right
// before the end record, which ends the file (after its comment), no data before the first
// member, no ZIP64 records, one disk.
struct Directory {
  uint64_t offset = 0;  // where the central directory begins
  uint32_t size = 0;    // its length
  uint32_t entries = 0;
  std::string tail;         // the file from `offset` to its end: directory, end record, comment
  bool has_member = false;  // a member of the name asked for is in it, letter case aside
};

// Reads the directory of the archive open as `fd` when it has the simple layout and every
// directory entry is whole. False for any other layout (which may still be an archive).
bool ReadSimpleDirectory(int fd, uint64_t file_size, const std::string& member, Directory& dir) {
  if (file_size < kEndSize) return false;
  const uint64_t window = std::min<uint64_t>(file_size, kEndSize + 0xFFFF);
  std::string end(window, '\0');
  if (!ReadFull(fd, end.data(), end.size(), file_size - window)) return false;
  // The last end record whose comment reaches exactly to the end of the file.
  size_t at = window - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (Get32(&end[at]) == kEndSignature && at + kEndSize + Get16(&end[at + 20]) == window) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  const uint64_t end_offset = file_size - window + at;
  const char* rec = &end[at];
  const uint32_t entries = Get16(rec + 10);
  dir.size = Get32(rec + 12);
  dir.offset = Get32(rec + 16);
  if (Get16(rec + 4) != 0 || Get16(rec + 6) != 0 || Get16(rec + 8) != entries ||
      entries > kMaxEntries || dir.size > kMax32 || dir.offset > kMax32 ||
      dir.offset + dir.size != end_offset) {
    return false;
  }
  if (end_offset >= kZip64LocatorSize) {
    char locator[4];
    if (!ReadFull(fd, locator, sizeof locator, end_offset - kZip64LocatorSize) ||
        Get32(locator) == kZip64LocatorSignature) {
      return false;
    }
  }
  dir.entries = entries;
  dir.tail.resize(file_size - dir.offset);
  if (!ReadFull(fd, dir.tail.data(), dir.tail.size(), dir.offset)) return false;
  size_t pos = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (dir.size - pos < kCentralHeaderSize) return false;
    const char* entry = &dir.tail[pos];
    if (Get32(entry) != kCentralSignature || Get16(entry + 34) != 0 || Get32(entry + 20) > kMax32 ||
        Get32(entry + 24) > kMax32 || Get32(entry + 42) > kMax32 ||
        Get32(entry + 42) >= dir.offset) {
      return false;
    }
    const size_t name_len = Get16(entry + 28);
    const size_t length = kCentralHeaderSize + name_len + Get16(entry + 30) + Get16(entry + 32);
    if (dir.size - pos < length) return false;
    if (EqualsIgnoreCase(std::string_view(entry + kCentralHeaderSize, name_len), member)) {
      dir.has_member = true;
    }
    pos += length;
  }
  return pos == dir.size;
}

// Puts the directory, end record and comment back where they were and cuts the file to its
// old length. Writing before cutting needs no new space: those bytes were just written.
void RestoreDirectory(int fd, const Directory& dir, bool flush) {
  if (WriteAt(fd, dir.tail.data(), dir.tail.size(), dir.offset)) {
    if (ftruncate(fd, static_cast<off_t>(dir.offset + dir.tail.size())) != 0) return;
  }
  if (flush) fsync(fd);
}

// Writes the new member where the central directory began, then the old directory with the
// new entry and a new end record after it, and flushes the file to disk (with `flush`). The
// members before
// are not touched, so the cost is that of the new member and the directory. On any failure the
// file is given back its old bytes.
bool AppendInPlace(int fd, const Directory& dir, const std::string& name, int source,
                   const struct stat& st, const std::string& password,
                   const std::optional<uint32_t>& known_crc, bool flush) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMax32 || dir.entries >= kMaxEntries || name.size() > 0xFFFF) {
    errno = EFBIG;
    return false;
  }
  uLong crc = 0;
  if (!FileCrc(source, size, known_crc, crc)) return false;  // before the archive is touched

  const uint32_t flags = static_cast<uint32_t>(MemberFlags(name, password));
  const uint32_t dos_date = static_cast<uint32_t>(DosDate(st.st_mtime));
  // The fields a local header and a central entry share, from "version needed" to the name's
  // length; the compressed size is filled in once known.
  auto common = [&](uint32_t compressed) {
    std::string out;
    Put16(out, kVersionNeeded);
    Put16(out, flags);
    Put16(out, Z_DEFLATED);
    Put32(out, dos_date);  // time in the low half, date in the high half
    Put32(out, static_cast<uint32_t>(crc));
    Put32(out, compressed);
    Put32(out, static_cast<uint32_t>(size));
    Put16(out, static_cast<uint32_t>(name.size()));
    return out;
  };

  std::string local;
  Put32(local, kLocalSignature);
  local += common(0);
  Put16(local, 0);  // extra field
  local += name;
  uint64_t pos = dir.offset;
  auto sink = [&](const char* data, size_t n) {
    if (pos + n > kMax32 || !WriteAt(fd, data, n, pos)) return false;
    pos += n;
    return true;
  };
  bool ok = sink(local.data(), local.size()) && PackData(source, size, crc, password, sink);
  const uint64_t compressed = pos - dir.offset - local.size();
  if (ok) {
    std::string patch;
    Put32(patch, static_cast<uint32_t>(compressed));
    ok = WriteAt(fd, patch.data(), patch.size(), dir.offset + 18);
  }
  if (ok) {
    std::string entry;
    Put32(entry, kCentralSignature);
    Put16(entry, 0);  // made by: MS-DOS
    entry += common(static_cast<uint32_t>(compressed));
    Put16(entry, 0);  // extra field
    Put16(entry, 0);  // comment
    Put16(entry, 0);  // disk
    Put16(entry, 0);  // internal attributes
    Put32(entry, 0);  // external attributes
    Put32(entry, static_cast<uint32_t>(dir.offset));
    entry += name;
    const uint64_t directory_size = dir.size + entry.size();
    ok = pos <= kMax32 && directory_size <= kMax32;
    if (ok) {
      const std::string_view old_end(dir.tail.data() + dir.size, dir.tail.size() - dir.size);
      std::string end;
      Put32(end, kEndSignature);
      Put16(end, 0);
      Put16(end, 0);
      Put16(end, dir.entries + 1);
      Put16(end, dir.entries + 1);
      Put32(end, static_cast<uint32_t>(directory_size));
      Put32(end, static_cast<uint32_t>(pos));
      end.append(old_end.substr(20));  // the comment's length and the comment
      const uint64_t directory_offset = pos;
      ok = WriteAt(fd, dir.tail.data(), dir.size, directory_offset) &&
           WriteAt(fd, entry.data(), entry.size(), directory_offset + dir.size) &&
           WriteAt(fd, end.data(), end.size(), directory_offset + directory_size) &&
           ftruncate(fd, static_cast<off_t>(directory_offset + directory_size + end.size())) == 0;
    }
  }
  ok = ok && (!flush || fsync(fd) == 0);
  if (!ok) {
    const int error = errno;  // the reason, not that of the clean-up
    RestoreDirectory(fd, dir, flush);
    errno = error;
  }
  return ok;
}

// Sets *reason to `text` and gives false, the result of a failed packing.
bool Fail(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// The same with the system's reason for the last failed call; the library calls that end in a
// failure leave errno at the call that failed.
bool FailWithErrno(std::string* reason, const std::string& what) {
  const int error = errno;
  return Fail(reason, error == 0 ? what : what + ": " + std::strerror(error));
}

// Adds the member in place to the existing archive `archive_name`. False, with the reason in
// *reason, when the archive has another layout or already holds a member of the name, or when
// appending fails.
bool AppendToArchive(const std::string& archive_name, const std::string& member, int source,
                     const struct stat& source_st, const std::string& password,
                     const std::optional<uint32_t>& known_crc, bool flush, std::string* reason) {
  errno = 0;
  platform::UniqueFd archive(open(archive_name.c_str(), O_RDWR | O_CLOEXEC));
  struct stat st {};
  if (archive.get() < 0 || fstat(archive.get(), &st) != 0) {
    return FailWithErrno(reason, "cannot add to " + archive_name);
  }
  Directory dir;
  if (!ReadSimpleDirectory(archive.get(), static_cast<uint64_t>(st.st_size), member, dir)) {
    return Fail(reason, archive_name + " is not a ZIP archive of the layout written here");
  }
  if (dir.has_member) return Fail(reason, archive_name + " already holds " + member);
  errno = 0;
  return AppendInPlace(archive.get(), dir, member, source, source_st, password, known_crc, flush) ||
         FailWithErrno(reason, "cannot add to " + archive_name);
}

bool ZipArchiveOrFail(const std::string& archive_name, const std::string& file_name,
                      const std::string& password, std::string* reason,
                      const std::optional<uint32_t>& known_crc, bool flush) {
  if (password.find('\0') != std::string::npos) {
    return Fail(reason, "the password holds the byte 0, which the encryption cannot take");
  }
  const std::string member(BaseName(file_name));
  if (member.empty()) return Fail(reason, "no file name in " + file_name);

  platform::UniqueFd source(open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_st {};
  if (source.get() < 0 || fstat(source.get(), &source_st) != 0) {
    return FailWithErrno(reason, "cannot read " + file_name);
  }
  if (!S_ISREG(source_st.st_mode)) return Fail(reason, file_name + " is not a file");

  struct stat archive_st {};
  bool archive_exists = stat(archive_name.c_str(), &archive_st) == 0;
  if (archive_exists && !S_ISREG(archive_st.st_mode)) {
    return Fail(reason, archive_name + " is not a file");
  }
  // An empty file holds no members; it is written as a new archive.
  if (archive_exists && archive_st.st_size == 0) archive_exists = false;
  if (archive_exists) {
    return AppendToArchive(archive_name, member, source.get(), source_st, password, known_crc,
                           flush, reason);
  }

  TempFile temp;
  if (!temp.Create(archive_name)) return FailWithErrno(reason, "cannot write " + archive_name);
  errno = 0;
  zipFile zip = zipOpen64(temp.path().c_str(), APPEND_STATUS_CREATE);
  bool ok = zip != nullptr && AddMember(zip, member, source.get(), source_st, password, known_crc);
  if (zip != nullptr && zipClose(zip, nullptr) != ZIP_OK) ok = false;
  if (!ok || (flush && !SyncPath(temp.path(), O_RDONLY)) ||
      rename(temp.path().c_str(), archive_name.c_str()) != 0) {
    return FailWithErrno(reason, "cannot write " + archive_name);
  }
  temp.Keep();
  if (flush) {
    std::string folder = FolderOf(archive_name);
    SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  }
  return access(archive_name.c_str(), F_OK) == 0;
}

}  // namespace

bool ZipArchive(const std::string& archive_name, const std::string& file_name,
                const std::string& password, std::string* reason, std::optional<uint32_t> file_crc,
                ArchiveFlush flush) {
  try {
    return ZipArchiveOrFail(archive_name, file_name, password, reason, file_crc,
                            flush == ArchiveFlush::kEachChange);
  } catch (const std::exception& e) {
    return Fail(reason, e.what());
  } catch (...) {
    return Fail(reason, "packing failed");
  }
}

}  // namespace halvex
