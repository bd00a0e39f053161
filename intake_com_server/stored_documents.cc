#include "intake_com_server/stored_documents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/data_folders.h"

namespace halvex::intake {

namespace {

constexpr char kPending[] = "pending";
constexpr char kStored[] = "stored";
constexpr char kAborted[] = "aborted";

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw StoredDocumentsError(what + " the record of stored documents \"" + path +
                             "\": " + std::strerror(error));
}

bool IsDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

StoredDocuments::StoredDocuments(const std::string& folder, size_t max_entries)
    : path_(folder + kFileName), max_entries_(max_entries) {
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
    Read();
  } catch (...) {
    ::close(folder_fd_);  // unlocks
    throw;
  }
}

StoredDocuments::~StoredDocuments() {
  if (file_ != nullptr) std::fclose(file_);
  ::close(folder_fd_);
}

void StoredDocuments::Read() {
  // Only its owner reads the record; it tells which documents came.
  const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot open", path_, errno);
  file_ = ::fdopen(fd, "a+");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    Fail("Cannot open", path_, error);
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&line, &capacity, file_)) >= 0) {
    ++lines_;
    std::istringstream fields(std::string(line, static_cast<size_t>(length)));
    std::string state, digest;
    int64_t transaction_id = 0;
    if (!(fields >> state >> digest >> transaction_id) || !IsDigest(digest)) continue;
    if (state == kAborted) {
      known_.erase(digest);
    } else if (state == kPending || state == kStored) {
      known_[digest] = Known{Entry{state == kStored, transaction_id}, lines_};
    }
  }
  const bool failed = std::ferror(file_) != 0;
  std::free(line);
  if (failed) Fail("Cannot read", path_, errno);
}

std::optional<StoredDocuments::Entry> StoredDocuments::Find(const std::string& digest) const {
  auto it = known_.find(digest);
  if (it == known_.end()) return std::nullopt;
  return it->second.entry;
}

void StoredDocuments::RecordPending(const std::string& digest, int64_t transaction_id) {
  Append(kPending, digest, transaction_id);
  known_[digest] = Known{Entry{false, transaction_id}, lines_};
}

void StoredDocuments::RecordStored(const std::string& digest, int64_t transaction_id) {
  Append(kStored, digest, transaction_id);
  known_[digest] = Known{Entry{true, transaction_id}, lines_};
  if (lines_ > 2 * max_entries_) Compact();
}

void StoredDocuments::Forget(const std::string& digest) {
  auto it = known_.find(digest);
  if (it == known_.end()) return;
  Append(kAborted, digest, it->second.entry.transaction_id);
  known_.erase(digest);
}

void StoredDocuments::Append(const char* state, const std::string& digest, int64_t transaction_id) {
  const std::string line =
      std::string(state) + " " + digest + " " + std::to_string(transaction_id) + "\n";
  if (std::fputs(line.c_str(), file_) == EOF || std::fflush(file_) != 0 ||
      ::fsync(::fileno(file_)) != 0) {
    Fail("Cannot write", path_, errno);
  }
  ++lines_;
}

void StoredDocuments::Compact() {
  std::vector<std::pair<uint64_t, const std::string*>> newest;
  newest.reserve(known_.size());
  for (const auto& [digest, known] : known_) newest.emplace_back(known.order, &digest);
  std::sort(newest.begin(), newest.end());
  if (newest.size() > max_entries_) {
    for (size_t i = 0; i < newest.size() - max_entries_; ++i) known_.erase(*newest[i].second);
    newest.erase(newest.begin(), newest.end() - static_cast<ptrdiff_t>(max_entries_));
  }
  std::string text;
  uint64_t order = 0;
  for (const auto& [old_order, digest] : newest) {
    Known& known = known_.at(*digest);
    text += std::string(known.entry.stored ? kStored : kPending) + " " + *digest + " " +
            std::to_string(known.entry.transaction_id) + "\n";
    known.order = ++order;
  }
  const std::string fresh = path_ + ".new";
  std::FILE* out = std::fopen(fresh.c_str(), "we");
  if (out == nullptr) Fail("Cannot rewrite", path_, errno);
  const bool written =
      std::fputs(text.c_str(), out) != EOF && std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  const int error = errno;
  std::fclose(out);
  if (!written || ::rename(fresh.c_str(), path_.c_str()) != 0) {
    ::unlink(fresh.c_str());
    Fail("Cannot rewrite", path_, written ? errno : error);
  }
  ::fsync(folder_fd_);
  std::fclose(file_);
  file_ = nullptr;
  lines_ = 0;
  known_.clear();
  Read();
}

}  // namespace halvex::intake
