#include "intake_com_server/stored_documents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "common/data_folders.h"
#include "platform/base/file_io.h"
#include "platform/base/unique_fd.h"

namespace halvex::intake {

namespace {

constexpr char kPending[] = "pending";
constexpr char kStored[] = "stored";
constexpr char kAborted[] = "aborted";

// The file holds at most twice the lines it needs, and this many more, before it is written
// anew: a few documents do not rewrite it at every call.
constexpr uint64_t kSpareLines = 64;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw StoredDocumentsError(what + " the record of stored documents \"" + path +
                             "\": " + std::strerror(error));
}

bool IsDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One line: "state digest transaction_id time", the time in seconds since 1970; the time is
// missing from the lines of older servers.
struct Line {
  std::string_view state;
  std::string_view digest;
  int64_t transaction_id = 0;
  std::optional<int64_t> time;
};

std::optional<Line> ParseLine(std::string_view text) {
  const std::vector<std::string_view> fields = RecordFields(text);
  if (fields.size() < 3 || fields.size() > 4) return std::nullopt;
  Line line;
  line.state = fields[0];
  line.digest = fields[1];
  if (line.state != kPending && line.state != kStored && line.state != kAborted) {
    return std::nullopt;
  }
  if (!IsDigest(line.digest) || !ParseRecordInteger(fields[2], &line.transaction_id)) {
    return std::nullopt;
  }
  if (fields.size() == 4) {
    int64_t time = 0;
    if (!ParseRecordInteger(fields[3], &time)) return std::nullopt;
    line.time = time;
  }
  return line;
}

std::string LineText(const char* state, const std::string& digest, int64_t transaction_id,
                     int64_t time) {
  return std::string(state) + " " + digest + " " + std::to_string(transaction_id) + " " +
         std::to_string(time) + "\n";
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

StoredDocuments::StoredDocuments(const std::string& folder, RecordRetention retention,
                                 std::function<void(const std::string&)> journal)
    : path_(folder + kFileName), retention_(retention), journal_(std::move(journal)) {
  try {
    CreateDataFolder(folder);
  } catch (const std::exception& e) {
    throw StoredDocumentsError(e.what());
  }
  // The lock is taken on the folder, not the file: the file is replaced when it is rewritten,
  // and a process waiting for a lock on the old file would then read a file no longer used.
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) Fail("Cannot open the folder of", path_, errno);
  while (::flock(folder_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      ::close(folder_fd_);
      Fail("Cannot lock", path_, error);
    }
  }
  try {
    Open();
    Read();
  } catch (...) {
    fd_.reset();
    ::close(folder_fd_);  // unlocks
    throw;
  }
}

StoredDocuments::~StoredDocuments() {
  fd_.reset();
  ::close(folder_fd_);
}

void StoredDocuments::Open() {
  // Only its owner reads the record; it tells which documents came.
  fd_.reset(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) Fail("Cannot open", path_, errno);
}

void StoredDocuments::Read() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) Fail("Cannot read", path_, errno);
  // A line of an older server has no time: it is at most as old as the file's last change.
  const int64_t untimed = static_cast<int64_t>(st.st_mtime);
  const int64_t now = Now();
  uint64_t order = 0;
  RecordLines read;
  try {
    read = ReadRecordLines(fd_.get(), path_, [&](std::string_view text) {
      ++order;
      const std::optional<Line> line = ParseLine(text);
      if (!line) return false;
      const std::string digest(line->digest);
      const int64_t time = line->time.value_or(untimed);
      if (line->state == kAborted || retention_.Expired(time, now)) {
        known_.erase(digest);
      } else {
        known_[digest] = Known{Entry{line->state == kStored, line->transaction_id}, time, order};
      }
      return true;
    });
  } catch (const std::system_error& e) {
    throw StoredDocumentsError(e.what());
  }
  lines_ = read.lines;
  at_line_start_ = read.ends_in_line_break;
  if (read.damaged > 0) {
    journal_(DamagedLinesLine(path_, read));
    CompactOrJournal();
  }
}

std::optional<StoredDocuments::Entry> StoredDocuments::Find(const std::string& digest) const {
  auto it = known_.find(digest);
  if (it == known_.end()) return std::nullopt;
  return it->second.entry;
}

void StoredDocuments::RecordPending(const std::string& digest, int64_t transaction_id) {
  Append(kPending, digest, transaction_id);
  Remember(digest, Entry{false, transaction_id});
}

void StoredDocuments::RecordStored(const std::string& digest, int64_t transaction_id) {
  Append(kStored, digest, transaction_id);
  Remember(digest, Entry{true, transaction_id});
  if (lines_ > 2 * known_.size() + kSpareLines || known_.size() > retention_.max_entries) {
    CompactOrJournal();
  }
}

void StoredDocuments::Forget(const std::string& digest) {
  auto it = known_.find(digest);
  if (it == known_.end()) return;
  Append(kAborted, digest, it->second.entry.transaction_id);
  known_.erase(digest);
}

void StoredDocuments::Remember(const std::string& digest, Entry entry) {
  known_[digest] = Known{entry, Now(), lines_};
}

void StoredDocuments::Append(const char* state, const std::string& digest, int64_t transaction_id) {
  // After a line that was cut off (a write that failed half-way) the entry starts a line of
  // its own, so that it is not lost with the damaged line.
  const std::string line =
      (at_line_start_ ? "" : "\n") + LineText(state, digest, transaction_id, Now());
  at_line_start_ = false;  // until the whole line is written
  if (const int error = platform::WriteAll(fd_.get(), line)) Fail("Cannot write", path_, error);
  if (::fsync(fd_.get()) != 0) Fail("Cannot write", path_, errno);
  at_line_start_ = true;
  lines_ += static_cast<uint64_t>(std::count(line.begin(), line.end(), '\n'));
}

void StoredDocuments::CompactOrJournal() {
  // What the record needs is on disk (appends start on a line of their own): a record that
  // cannot be written anew now is written anew later.
  try {
    Compact();
  } catch (const StoredDocumentsError& e) {
    journal_(std::string("Error. ") + e.what());
  }
}

void StoredDocuments::Compact() {
  const int64_t now = Now();
  std::vector<std::pair<std::pair<int64_t, uint64_t>, const std::string*>> newest;
  newest.reserve(known_.size());
  for (const auto& [digest, known] : known_) {
    if (!retention_.Expired(known.time, now)) {
      newest.push_back({{known.time, known.order}, &digest});
    }
  }
  std::sort(newest.begin(), newest.end());
  if (newest.size() > retention_.max_entries) {
    newest.erase(newest.begin(), newest.end() - static_cast<ptrdiff_t>(retention_.max_entries));
  }
  std::unordered_map<std::string, Known> kept;
  std::string text;
  for (const auto& [time_order, digest] : newest) {
    Known known = known_.at(*digest);
    text += LineText(known.entry.stored ? kStored : kPending, *digest, known.entry.transaction_id,
                     known.time);
    known.order = kept.size() + 1;
    kept.emplace(*digest, known);
  }
  const std::string fresh = path_ + ".new";
  int error = 0;
  {
    platform::UniqueFd out(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) Fail("Cannot rewrite", path_, errno);
    // The mode of a file that was left from an earlier try is not the one asked for.
    if (::fchmod(out.get(), 0600) != 0) error = errno;
    if (error == 0) error = platform::WriteAll(out.get(), text);
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
    if (error == 0) error = out.Close();
  }
  if (error == 0 && ::rename(fresh.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(fresh.c_str());
    Fail("Cannot rewrite", path_, error);
  }
  ::fsync(folder_fd_);
  fd_.reset();
  Open();
  known_ = std::move(kept);
  lines_ = known_.size();
  at_line_start_ = true;
}

}  // namespace halvex::intake
