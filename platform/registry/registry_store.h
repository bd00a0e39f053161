// The SQLite store file behind `Registry`: one connection, its prepared statements and the
// transaction nesting of one Registry object. Internal to the registry layer.
//
// Tables: `keys` (id, parent, name, fold, protected) forms the tree; id 0 is the root
// (HKEY_LOCAL_MACHINE) and has no row. `vals` (key, name, fold, type, data) holds the values.
// `fold` is the ASCII-lower-case form of the name, the unique and compared one; `name` keeps the
// case the name was created with. Bytes from 0x80 up are kept as they are, so UTF-8 names are
// safe (letters outside ASCII compare with their case).
//
// Not thread-safe: used by one Registry object on one thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace halvex::platform {

// ASCII lower case; other bytes unchanged.
std::string FoldName(std::string_view name);

class RegistryStore {
 public:
  // Opens (creating when missing, mode 0600, with its folder) the store at `path`. A store the
  // process may not write (with its effective ids, the store's write-ahead log and index
  // included) is opened read-only. Throws RegistryAccessDenied when the process may not read
  // it, RegistryError for other failures.
  explicit RegistryStore(const std::string& path);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }

  // A prepared statement, reset and cleared on every Prepare. Owned by the store.
  sqlite3_stmt* Prepare(const char* sql);
  // Runs a statement that returns no rows. Throws RegistryError.
  void Exec(const char* sql);
  // Steps `stmt`: true on a row, false when done. Throws RegistryError on failure.
  bool Step(sqlite3_stmt* stmt);
  [[noreturn]] void Fail(const std::string& what);

  // Transactions nest: the outermost begins a transaction (IMMEDIATE for writes, so that a
  // writer waits for another process instead of failing), inner ones are savepoints.
  void Begin(bool write);
  void Commit();
  void Rollback();
  int depth() const { return depth_; }

 private:
  int SchemaVersion();
  // Throws RegistryStoreDamaged when SQLite's quick check finds the store damaged; once per
  // process for each state of the store file (path, inode, size, modification time).
  void VerifyOnce();

  std::string path_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  int depth_ = 0;
  bool outer_write_ = false;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// Scope of one store transaction; rolls back unless committed.
class StoreTransaction {
 public:
  StoreTransaction(RegistryStore& store, bool write) : store_(store) { store_.Begin(write); }
  ~StoreTransaction() {
    if (!done_) {
      try {
        store_.Rollback();
      } catch (...) {
        // A failed rollback leaves nothing to do here; SQLite undoes an unfinished transaction.
      }
    }
  }
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;
  void Commit() {
    store_.Commit();
    done_ = true;
  }

 private:
  RegistryStore& store_;
  bool done_ = false;
};

}  // namespace halvex::platform
