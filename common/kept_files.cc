/*
 * Deletes files of one folder that have outlived a number of days. Both removals take the same
 * course: stop when keep_days turns removal off, work out the oldest time still kept, then walk
 * the folder's visible regular files and unlink those before it. Journals are aged by the date in
 * their names, other files by their modification time. A path is returned only when its unlink
 * succeeded.
 */
#include "common/kept_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/file_io.h"

namespace halvex {
namespace {

// Takes plain digits only, so a sign or a space gives nothing. JournalDay passes two to four
// characters, which always fit an int.
std::optional<int> Digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Calls `visit` with the name of every entry of `folder` that is a regular file and not hidden.
void ForEachFile(const std::string& folder,
                 const std::function<void(const std::string& name, const struct stat&)>& visit) {
  platform::ForEachEntry(folder, [&](const std::string& name, const struct stat& st) {
    if (name[0] != '.' && S_ISREG(st.st_mode)) visit(name, st);
  });
}

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

std::optional<DateTime> JournalDay(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kEnding = ".log";
  constexpr size_t kDateLength = 10;  // dd.mm.yyyy
  // The exact length comes first so that the fixed positions read below lie inside the name: with
  // the prefix "P_" it must be 2 + 10 + 4 = 16 characters.
  if (name.size() != prefix.size() + kDateLength + kEnding.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || !name.ends_with(kEnding)) return std::nullopt;
  const std::string_view date = name.substr(prefix.size(), kDateLength);
  if (date[2] != '.' || date[5] != '.') return std::nullopt;
  const std::optional<int> day = Digits(date.substr(0, 2));
  const std::optional<int> month = Digits(date.substr(3, 2));
  const std::optional<int> year = Digits(date.substr(6, 4));
  if (!day || !month || !year || *year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // A day past the month's end (31.04) would roll over into the next month.
  const DateTime parsed = DateTime::FromDate(*year, *month, *day);
  if (parsed.Fields().day != *day) return std::nullopt;
  return parsed;
}

std::vector<std::string> RemoveExpiredJournals(const std::string& folder, std::string_view prefix,
                                               DateTime today, int32_t keep_days) {
  std::vector<std::string> removed;
  if (!RemovesExpiredFiles(keep_days)) return removed;
  // DatePart drops the time of day, so whole days are compared and the hour of the call makes no
  // difference.
  const double oldest_kept = today.DatePart().days() - keep_days;
  const std::string base = WithSlash(folder);
  ForEachFile(base, [&](const std::string& name, const struct stat&) {
    const std::optional<DateTime> day = JournalDay(name, prefix);
    if (day && day->days() < oldest_kept && unlink((base + name).c_str()) == 0) {
      removed.push_back(base + name);
    }
  });
  return removed;
}

std::vector<std::string> RemoveExpiredFiles(const std::string& folder,
                                            const std::function<bool(std::string_view)>& kept,
                                            DateTime now, int32_t keep_days) {
  std::vector<std::string> removed;
  if (!RemovesExpiredFiles(keep_days)) return removed;
  // Here the time of day counts: with keep_days 2 at noon on the 10th, a file written at 11:00 on
  // the 8th goes and one written at 13:00 that day stays.
  const double oldest_kept = now.days() - keep_days;
  const std::string base = WithSlash(folder);
  ForEachFile(base, [&](const std::string& name, const struct stat& st) {
    // The predicate picks the files this rule governs: true makes a file a candidate for removal,
    // it does not exempt it.
    if (!kept(name)) return;
    // Seconds and nanoseconds become milliseconds: 5 s and 250,000,000 ns give 5,250.
    const int64_t written =
        int64_t{st.st_mtim.tv_sec} * 1000 + int64_t{st.st_mtim.tv_nsec} / 1000000;
    if (DateTime::FromUnixMillis(written).days() < oldest_kept &&
        unlink((base + name).c_str()) == 0) {
      removed.push_back(base + name);
    }
  });
  return removed;
}

void MarkFiledNow(const std::string& path) {
  // A null times pointer sets the access and modification times to the current time;
  // RemoveExpiredFiles reads the latter. With AT_SYMLINK_NOFOLLOW a link is stamped itself, not
  // its target.
  if (utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
    // Kept by the time it was last written.
  }
}

std::string RemovedFilesLine(size_t count, const std::string& folder, int32_t keep_days) {
  return "Removed " + std::to_string(count) + " file(s) older than " + std::to_string(keep_days) +
         " days (KeepFilesDays) from " + folder;
}

}  // namespace halvex
