// What the programs keep, removed once it is older than KeepFilesDays days, so that a system
// left running for months does not fill its disk: the daily journals, by the day in their
// names (which do not sort: "dd.mm.yyyy"); and the files kept once their work is done, by the
// time they were last written: the delivered packages and the loaded intake archives in their
// folders "Back", the refused archives in "Refused", the kept document copies.
//
// Only those files are looked at. What the system still needs lies elsewhere and is never
// touched: a package that waits for its mail stays in the export's working folder, an archive
// that waits for a later pass in the import folder.
//
// Each program removes its own files: the journal its journals and copies when it opens and on
// each new day (journal.h), the export service its "Back" at every run, the mail intake its
// "Back" and "Refused" at every pass. Failures to remove are ignored (the next time tries
// again); nothing throws. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date_time.h"

namespace halvex {

// Whether anything is removed at all: KeepFilesDays 0 (or a value below) keeps everything.
constexpr bool RemovesExpiredFiles(int32_t keep_days) { return keep_days > 0; }

// The day of a journal named prefix + "dd.mm.yyyy" + ".log", or nothing for another name
// (another program's journal, a day that does not exist).
std::optional<DateTime> JournalDay(std::string_view name, std::string_view prefix);

// Removes the journals of `prefix` in `folder` whose day lies more than keep_days days before
// the day of `today` (with 92: on 14 June the journal of 14 March stays, that of 13 March goes).
// Returns the paths removed.
std::vector<std::string> RemoveExpiredJournals(const std::string& folder, std::string_view prefix,
                                               DateTime today, int32_t keep_days);

// Removes the regular files of `folder` whose name `kept` accepts and which were last written
// more than keep_days × 24 hours before `now`. Names beginning with "." (the programs' own
// records) and subfolders are skipped; a missing folder holds nothing. Returns the paths removed.
std::vector<std::string> RemoveExpiredFiles(const std::string& folder,
                                            const std::function<bool(std::string_view)>& kept,
                                            DateTime now, int32_t keep_days);

// Makes now the time the file was last written, so that a file kept once its work is done
// counts its age from then: an archive that waited weeks for the database is kept its full
// time after it was loaded. Failures are ignored (the file is then kept by its older time).
void MarkFiledNow(const std::string& path);

// The journal line of a removal: "Removed " + count + " file(s) older than " + keep_days +
// " days (KeepFilesDays) from " + folder.
std::string RemovedFilesLine(size_t count, const std::string& folder, int32_t keep_days);

}  // namespace halvex
