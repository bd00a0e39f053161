// The intake record: what the intake has taken already, kept in the import folder across
// passes and restarts, so that nothing is taken twice.
//   - Letters whose attachments were all saved, by the unique id the POP3 server gives them:
//     such a letter, met again (its deletion was lost with the session, or the service stopped
//     between saving and deleting), is deleted again and its attachments are not saved again.
//   - Intake archives whose document was handed to the intake server and filed, by file name
//     and content digest: such an archive is not loaded again, whether a letter brings it back
//     or it turns up in the import folder again.
//   - Letters refused for their form, by unique id: such a letter stays on the server and is
//     not read again. Its entry is recorded anew whenever the letter is met, so that it lasts
//     as long as the letter stays there.
// Each change is written to disk at once and atomically (a new file renamed over the old),
// readable by its owner only. An entry is kept for the days of the record's RecordRetention
// (IntakeRecordDays) after it was last recorded, however many came since, up to the
// retention's most entries of each kind, beyond which the oldest go first
// (common/record_file.h). Not thread-safe: one pass at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/record_file.h"

namespace halvex {

class IntakeRecord {
 public:
  static constexpr char kFileName[] = ".halvex-intake-record";

  // The record of the import folder `folder` (ends in "/"); a missing file is an empty record.
  // Entries older than the retention are left out. Damaged lines are left out too: `journal`
  // is given the line that says so, and the record is written anew without them. Throws
  // std::system_error when the file exists but cannot be read.
  static IntakeRecord Load(const std::string& folder,
                           RecordRetention retention = RecordRetention::FromDays(0),
                           const std::function<void(const std::string&)>& journal = nullptr);

  bool HasLetter(const std::string& unique_id) const;
  bool HasArchive(const std::string& name, const std::string& digest) const;
  bool HasRefusedLetter(const std::string& unique_id) const;
  bool HasRefusedLetters() const { return !refused_letters_.empty(); }

  // Record an entry and write the record. Throws std::system_error when it cannot be written;
  // the entry is then not recorded.
  void AddLetter(const std::string& unique_id);
  void AddArchive(const std::string& name, const std::string& digest);
  // All of them in one writing of the record.
  void AddRefusedLetters(const std::vector<std::string>& unique_ids);

 private:
  struct Entry {
    int64_t time = 0;  // when it was recorded, seconds since 1970
    std::string key;   // the unique id; or the digest, a blank and the name
  };

  IntakeRecord(std::string folder, RecordRetention retention)
      : folder_(std::move(folder)), retention_(retention) {}
  static bool Holds(const std::deque<Entry>& entries, const std::string& key);
  void Add(std::deque<Entry>& entries, std::string key) {
    Add(entries, std::vector<std::string>{std::move(key)});
  }
  void Add(std::deque<Entry>& entries, const std::vector<std::string>& keys);
  // Drops the entries past their time and, beyond the most entries, the oldest.
  void Trim(std::deque<Entry>& entries, int64_t now) const;
  void Write() const;

  std::string folder_;
  RecordRetention retention_;
  std::deque<Entry> letters_;          // oldest first
  std::deque<Entry> archives_;         // oldest first
  std::deque<Entry> refused_letters_;  // oldest first
};

}  // namespace halvex
