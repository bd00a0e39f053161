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
// Each change is written to disk at once and atomically (a new file renamed over the old).
// The record keeps the newest kMaxEntries letters, archives and refused letters each (some hundred
// kilobytes, about a megabyte with the longest names), dropping the oldest; an entry recorded again
// is the newest again. Not thread-safe: one pass at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace halvex {

class IntakeRecord {
 public:
  static constexpr char kFileName[] = ".halvex-intake-record";
  static constexpr size_t kMaxEntries = 4096;

  // The record of the import folder `folder` (ends in "/"); a missing file is an empty record,
  // and lines that cannot be read are left out. Throws std::system_error when the file exists
  // but cannot be read. max_entries: of each kind (tests take fewer).
  static IntakeRecord Load(const std::string& folder, size_t max_entries = kMaxEntries);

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

  IntakeRecord(std::string folder, size_t max_entries)
      : folder_(std::move(folder)), max_entries_(max_entries) {}
  void Add(std::deque<Entry>& entries, std::string key) {
    Add(entries, std::vector<std::string>{std::move(key)});
  }
  void Add(std::deque<Entry>& entries, const std::vector<std::string>& keys);
  void Write() const;

  std::string folder_;
  size_t max_entries_;
  std::deque<Entry> letters_;          // oldest first
  std::deque<Entry> archives_;         // oldest first
  std::deque<Entry> refused_letters_;  // oldest first
};

}  // namespace halvex
