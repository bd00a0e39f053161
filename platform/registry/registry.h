// The registry: a tree of keys under HKEY_LOCAL_MACHINE holding typed values, kept in one
// SQLite store file shared by every program of the system.
//
// The store path is $HALVEX_REGISTRY, else /var/lib/halvex/registry.db. Key paths use
// backslashes ("SOFTWARE\Halvex\DBServer"); a leading or trailing backslash names the same key.
// Key and value names compare without regard to letter case and keep the case they were
// created with. Each write is atomic; several processes may use the store at once.
//
// `Registry` behaves like the registry class of the original platform (TRegistry): one key is
// open at a time; reads of a missing value or of the wrong type throw `RegistryError`.
// Each object has its own connection to the store. Not thread-safe: one object per thread.
// A store the process may not write (with its effective ids; the write-ahead log and its
// index beside the store count too) is opened read-only: full access and creation then fail as
// "no rights" does. Root may write any file, so tests make "no rights" happen with protected
// keys.
//
// In the store, REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ hold UTF-8 text without terminator
// (REG_MULTI_SZ: the strings each followed by a zero byte); REG_DWORD 4 and REG_QWORD 8 bytes,
// little-endian; other types raw bytes. GetDataSize gives the stored byte count.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::platform {

enum class RegType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

// Text of a type as the Windows registry tools write it ("REG_SZ", "REG_DWORD", ...).
std::string RegTypeName(RegType type);

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store (or the log SQLite keeps beside it) exists but the process may not read it.
class RegistryAccessDenied : public RegistryError {
 public:
  using RegistryError::RegistryError;
};

// SQLite finds the store damaged (a page overwritten, not a database at all). what() says so
// and names the store. Never a missing key or value: nothing read from a damaged store counts.
class RegistryStoreDamaged : public RegistryError {
 public:
  using RegistryError::RegistryError;
};

enum class RegAccess { kRead, kFull };

// The default store path: $HALVEX_REGISTRY, else /var/lib/halvex/registry.db.
std::string DefaultRegistryStorePath();

class RegistryStore;  // the open store connection of one Registry object

class Registry {
 public:
  // Opens the default store. `access` is the access with which keys are opened (full access
  // is what the system's readers and writers use). Throws RegistryError when the store
  // cannot be opened at all (a missing store file is created, mode 0640: written by its owner,
  // read by its group),
  // RegistryAccessDenied when the process may not read it, RegistryStoreDamaged when SQLite
  // finds it damaged (checked when a process opens a store file it has not checked in that
  // state, and on every statement).
  explicit Registry(RegAccess access = RegAccess::kFull);
  Registry(const std::string& store_path, RegAccess access);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& StorePath() const;
  bool StoreWritable() const;

  RegAccess Access() const { return access_; }

  // Opens `path` as the current key (closing the previous one). With `can_create` a missing
  // key is created with its missing parents. Returns false when the key does not exist (and
  // is not to be created) or when the access cannot be granted: full access or creation on a
  // store that is not writable for the process, or on a key marked protected.
  bool OpenKey(const std::string& path, bool can_create);
  // Opens `path` read-only, whatever `Access()` says. False when the key does not exist.
  bool OpenKeyReadOnly(const std::string& path);
  void CloseKey();
  bool HasCurrentKey() const;
  // Whether the open key may be written: opened with full access on a writable store.
  bool CurrentKeyWritable() const;
  // The path of the open key as it was given to OpenKey, without surrounding backslashes.
  const std::string& CurrentPath() const { return current_path_; }

  bool KeyExists(const std::string& path);
  // Deletes the key with its subkeys and values. False when it does not exist or cannot be
  // written (store not writable, key or a subkey protected).
  bool DeleteKey(const std::string& path);
  std::vector<std::string> GetKeyNames();    // subkeys of the open key
  std::vector<std::string> GetValueNames();  // values of the open key

  // Values of the open key. REQUIRES: a key is open (else RegistryError).
  bool ValueExists(const std::string& name);
  RegType GetDataType(const std::string& name);  // kNone when missing
  int GetDataSize(const std::string& name);      // -1 when missing

  // Typed reads: throw RegistryError("Invalid data type for 'Name'") on a type mismatch and
  // when the value is missing.
  int32_t ReadInteger(const std::string& name);     // REG_DWORD
  std::string ReadString(const std::string& name);  // REG_SZ or REG_EXPAND_SZ, UTF-8
  double ReadFloat(const std::string& name);        // REG_BINARY of exactly 8 bytes, IEEE double
  // REG_BINARY only; copies at most `size` bytes and returns the value's size. Throws when the
  // value is longer than `size` or is of another type.
  int ReadBinaryData(const std::string& name, void* buffer, size_t size);
  std::string ReadBinary(const std::string& name);  // REG_BINARY only, whole value

  // Writes replace a value of any type. Throw RegistryError when the key was opened
  // read-only or the store cannot be written.
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteFloat(const std::string& name, double value);
  void WriteBinaryData(const std::string& name, const void* data, size_t size);
  // Writes raw bytes with any type (used by the registry editor for other types).
  void WriteRaw(const std::string& name, RegType type, const std::string& bytes);
  // Raw bytes of a value of any type; throws when missing.
  std::string ReadRaw(const std::string& name, RegType* type);
  bool DeleteValue(const std::string& name);

  // Protection marks a key (and everything below it) as not writable: opening it with full
  // access or creating below it fails. Administrators set it with halvex-reg; tests use it to
  // make "no rights" happen while running as root. A protected key stays readable.
  // SetProtected throws RegistryError when the key is missing or the store cannot be written.
  void SetProtected(const std::string& path, bool is_protected);
  // True when the key or one of its ancestors is marked; for a missing key, whether its
  // nearest existing ancestor is.
  bool IsProtected(const std::string& path);
  // Whether the key itself carries the mark (not inherited).
  bool IsMarkedProtected(const std::string& path);

  // Groups the changes made through this object into one atomic change: every write after
  // BeginTransaction lands with CommitTransaction or none does (RollbackTransaction, or the
  // object's end). Other processes wait for the store meanwhile, so keep it short. Not nestable.
  // Throws RegistryError when the store cannot be written.
  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  bool InTransaction() const { return in_transaction_; }

 private:
  // ReadRaw for the typed reads: a missing value is reported as the wrong type, as the
  // Windows registry class does; with no key open the error is that.
  std::string ReadForTypedRead(const std::string& name, RegType* type);

  std::shared_ptr<RegistryStore> store_;
  const RegAccess access_;
  bool read_only_key_ = false;
  int64_t current_key_ = -1;
  std::string current_path_;
  bool in_transaction_ = false;
};

}  // namespace halvex::platform
