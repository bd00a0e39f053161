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
// The record is one file in the server's data folder, appended to and, past twice kMaxEntries
// entries, rewritten with the newest kMaxEntries (a new file renamed over the old). An open
// record holds an exclusive lock on its file, so that two server processes never store the
// same document at once. Not thread-safe: RequestData serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace halvex::intake {

// The record cannot be read or written: the document must not be stored without it.
class StoredDocumentsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StoredDocuments {
 public:
  static constexpr char kFileName[] = ".halvex-stored-documents";
  static constexpr size_t kMaxEntries = 4096;

  struct Entry {
    bool stored = false;  // false: pending, the commit's outcome is not recorded
    int64_t transaction_id = 0;
  };

  // Opens (creating it and the folder when missing), locks and reads the record of `folder`
  // (ends in "/"); waits while another process holds it. Lines that cannot be read are left
  // out. Throws StoredDocumentsError.
  StoredDocuments(const std::string& folder, size_t max_entries = kMaxEntries);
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
    uint64_t order = 0;  // of the line that last named it
  };

  void Read();
  void Append(const char* state, const std::string& digest, int64_t transaction_id);
  void Compact();

  std::string path_;
  size_t max_entries_;
  int folder_fd_ = -1;         // holds the lock
  std::FILE* file_ = nullptr;  // open for reading and appending
  std::unordered_map<std::string, Known> known_;
  uint64_t lines_ = 0;  // lines in the file
};

}  // namespace halvex::intake
