// The record of the documents this intake server has stored, so that a document handed over
// again (a client that died before it heard the answer, an archive met again) is stored once.
// The interface carries no name, so a document is known by its content digest.
//
// A document's entry is written in two steps around the commit of its transaction:
//   - pending, with the transaction's id, flushed to disk before the COMMIT is sent;
//   - stored, once the commit has been answered.
// A kill or a lost session between the two leaves a pending entry; whoever meets it asks the
// database for that transaction's outcome (txid_status) before deciding.
//
// The record is one file in the server's data folder, readable by its owner only, one line an
// entry, each with the time it was written (common/record_file.h). A document is known for the
// days of its RecordRetention (IntakeRecordDays) after its last entry, however many came
// since, up to the retention's most entries. Entries are appended, each on a line of its own
// (also after a line cut off by a crash); once the file holds more than twice the lines it
// needs, it is written anew without the others (a new file renamed over the old), and so is it
// when it holds damaged lines, which are then journalled once. An open record holds an
// exclusive lock on its folder, so that two server processes never store the same document at
// once. Not thread-safe: RequestData serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "common/record_file.h"
#include "platform/base/unique_fd.h"

namespace halvex::intake {

// The record cannot be read or written: the document must not be stored without it.
class StoredDocumentsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StoredDocuments {
 public:
  static constexpr char kFileName[] = ".halvex-stored-documents";

  struct Entry {
    bool stored = false;  // false: pending, the commit's outcome is not recorded
    int64_t transaction_id = 0;
  };

  // Opens (creating it and the folder when missing), locks and reads the record of `folder`
  // (ends in "/"); waits while another process holds it. Entries older than the retention are
  // left out. Damaged lines are left out too, and `journal` is given the line that says so.
  // Throws StoredDocumentsError.
  StoredDocuments(const std::string& folder, RecordRetention retention,
                  std::function<void(const std::string&)> journal);
  ~StoredDocuments();  // unlocks
  StoredDocuments(const StoredDocuments&) = delete;
  StoredDocuments& operator=(const StoredDocuments&) = delete;

  std::optional<Entry> Find(const std::string& digest) const;

  // Throw StoredDocumentsError when the entry cannot be written and flushed to disk.
  void RecordPending(const std::string& digest, int64_t transaction_id);
  void RecordStored(const std::string& digest, int64_t transaction_id);
  // The transaction of a pending entry did not commit: the document was not stored.
  void Forget(const std::string& digest);

 private:
  struct Known {
    Entry entry;
    int64_t time = 0;    // when its last line was written, seconds since 1970
    uint64_t order = 0;  // of the line that last named it
  };

  void Open();
  void Read();
  void Append(const char* state, const std::string& digest, int64_t transaction_id);
  // The entry of the line just appended.
  void Remember(const std::string& digest, Entry entry);
  // Writes the record anew with the entries it keeps.
  void Compact();
  // Compact, for a record that can do without: a failure is journalled.
  void CompactOrJournal();

  std::string path_;
  RecordRetention retention_;
  std::function<void(const std::string&)> journal_;
  int folder_fd_ = -1;  // holds the lock
  platform::UniqueFd fd_;  // the record, open for reading and appending
  std::unordered_map<std::string, Known> known_;
  uint64_t lines_ = 0;         // lines in the file
  bool at_line_start_ = true;  // the file ends with a line break (or is empty)
};

}  // namespace halvex::intake
