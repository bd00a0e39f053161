/*
 * Keeps a tree of named keys and their typed values in two SQLite tables, keys and vals, and
 * offers it through one current key at a time. A path is split into parts and walked from the
 * root, id 0, one child lookup per part; OpenKey remembers the id it reaches, and the value
 * methods work on that id. The typed reads go through ReadRaw and the typed writes through
 * WriteRaw, which repeats the protection test because other processes share the store. Names are
 * matched by their FoldName form, while the spelling given at creation is stored beside it.
 */
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/registry/registry_store.h"

namespace halvex::platform {
namespace {

constexpr int64_t kRootKey = 0;

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter:
// `\SOFTWARE\\Halvex\` gives SOFTWARE and Halvex. An empty path gives no parts, which Resolve
// takes as the root.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is cleared before the next part is
      // collected.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Strips only the outer backslashes; doubled ones inside the path stay, unlike in SplitPath. A
// path of nothing but backslashes becomes empty.
std::string TrimPath(const std::string& path) {
  size_t begin = path.find_first_not_of('\\');
  if (begin == std::string::npos) return "";
  size_t end = path.find_last_not_of('\\');
  return path.substr(begin, end - begin + 1);
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
// an empty string. The bytes are copied because the pointer is valid only until the statement is
// stepped or reset.
std::string ColumnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries such as
// FoldName(name), which are gone before the statement is stepped.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Gives the id of the direct child with that folded name, or -1. The id is read before the reset,
// which ends access to the row.
int64_t FindChild(RegistryStore& store, int64_t parent, const std::string& name) {
  sqlite3_stmt* stmt = store.Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  sqlite3_bind_int64(stmt, 1, parent);
  BindText(stmt, 2, FoldName(name));
  int64_t id = store.Step(stmt) ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_reset(stmt);
  return id;
}

struct Resolved {
  int64_t id = -1;             // the key, -1 when missing
  int64_t deepest = kRootKey;  // the deepest existing key on the path
  size_t found = 0;            // how many parts exist
};

// Walks down from the root until a part is missing. For A\B\C where only A exists, id stays -1,
// deepest is the id of A and found is 1, so OpenKey can create the rest starting at parts[1]. With
// no parts the result is the root itself.
Resolved Resolve(RegistryStore& store, const std::vector<std::string>& parts) {
  Resolved r;
  for (const std::string& part : parts) {
    int64_t child = FindChild(store, r.deepest, part);
    if (child < 0) return r;
    r.deepest = child;
    ++r.found;
  }
  r.id = r.deepest;
  return r;
}

// The root has no row of its own to look up, so it is answered without a query.
bool KeyRowExists(RegistryStore& store, int64_t id) {
  if (id == kRootKey) return true;
  sqlite3_stmt* stmt = store.Prepare("SELECT 1 FROM keys WHERE id = ?1");
  sqlite3_bind_int64(stmt, 1, id);
  bool exists = store.Step(stmt);
  sqlite3_reset(stmt);
  return exists;
}

// The key or one of its ancestors is marked.
bool ProtectedFrom(RegistryStore& store, int64_t id) {
  // One prepared statement serves the whole walk up to the root. A key without a row counts as not
  // protected, so a caller that must know whether the key still exists has to ask KeyRowExists
  // too.
  sqlite3_stmt* stmt = store.Prepare("SELECT parent, protected FROM keys WHERE id = ?1");
  while (id != kRootKey) {
    sqlite3_bind_int64(stmt, 1, id);
    if (!store.Step(stmt)) return false;
    int64_t parent = sqlite3_column_int64(stmt, 0);
    bool marked = sqlite3_column_int(stmt, 1) != 0;
    // The statement must be reset before the next round, as SQLite refuses to bind to one that is
    // still in progress.
    sqlite3_reset(stmt);
    if (marked) return true;
    id = parent;
  }
  return false;
}

// Looks downwards where ProtectedFrom looks upwards. The recursive query starts with the key
// itself, so its own mark counts as well; DeleteKey needs both directions.
bool SubtreeProtected(RegistryStore& store, int64_t id) {
  sqlite3_stmt* stmt = store.Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
      "SELECT 1 FROM keys WHERE id IN sub AND protected <> 0 LIMIT 1");
  sqlite3_bind_int64(stmt, 1, id);
  bool marked = store.Step(stmt);
  sqlite3_reset(stmt);
  return marked;
}

struct StoredValue {
  RegType type;
  std::string data;
};

std::optional<StoredValue> LookupValue(RegistryStore& store, int64_t key, const std::string& name) {
  sqlite3_stmt* stmt = store.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  sqlite3_bind_int64(stmt, 1, key);
  BindText(stmt, 2, FoldName(name));
  if (!store.Step(stmt)) return std::nullopt;
  // The type number is cast as stored, so a value may carry a type that RegType does not list.
  // Type and data are taken out before the reset.
  StoredValue v{static_cast<RegType>(sqlite3_column_int64(stmt, 0)), ColumnBytes(stmt, 1)};
  sqlite3_reset(stmt);
  return v;
}

// The query must take the key id as ?1 and return the name in its first column; the order of the
// result is that of the query.
std::vector<std::string> NameList(RegistryStore& store, const char* sql, int64_t key) {
  StoreTransaction txn(store, false);
  std::vector<std::string> names;
  sqlite3_stmt* stmt = store.Prepare(sql);
  sqlite3_bind_int64(stmt, 1, key);
  while (store.Step(stmt)) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       sqlite3_column_bytes(stmt, 0));
  }
  txn.Commit();
  return names;
}

// Being noreturn, it can end a function that must return a value, as in the catch block of
// ReadForTypedRead.
[[noreturn]] void InvalidType(const std::string& name) {
  throw RegistryError("Invalid data type for '" + name + "'");
}

}  // namespace

std::string RegTypeName(RegType type) {
  switch (type) {
    case RegType::kNone:
      return "REG_NONE";
    case RegType::kSz:
      return "REG_SZ";
    case RegType::kExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::kBinary:
      return "REG_BINARY";
    case RegType::kDword:
      return "REG_DWORD";
    case RegType::kMultiSz:
      return "REG_MULTI_SZ";
    case RegType::kQword:
      return "REG_QWORD";
  }
  // Reached for numbers outside the enum, which the store can hold: type 5 gives REG_UNKNOWN(5).
  return "REG_UNKNOWN(" + std::to_string(static_cast<uint32_t>(type)) + ")";
}

std::string DefaultRegistryStorePath() {
  const char* env = std::getenv("HALVEX_REGISTRY");
  // A variable that is set but empty counts as unset.
  if (env != nullptr && *env != '\0') return env;
  return "/var/lib/halvex/registry.db";
}

Registry::Registry(RegAccess access) : Registry(DefaultRegistryStorePath(), access) {}

Registry::Registry(const std::string& store_path, RegAccess access)
    : store_(std::make_shared<RegistryStore>(store_path)), access_(access) {}

// A transaction still open from BeginTransaction is undone here. Exceptions are swallowed because
// one leaving a destructor would end the program.
Registry::~Registry() {
  if (in_transaction_) {
    try {
      store_->Rollback();
    } catch (...) {
      // Closing the connection undoes the transaction anyway.
    }
  }
}

const std::string& Registry::StorePath() const { return store_->path(); }
bool Registry::StoreWritable() const { return store_->writable(); }

bool Registry::OpenKey(const std::string& path, bool can_create) {
  // The previous key is closed first, so a failed open leaves no key open rather than the old one.
  CloseKey();
  std::vector<std::string> parts = SplitPath(path);
  bool full = access_ == RegAccess::kFull;
  Resolved r;
  {
    StoreTransaction txn(*store_, false);
    r = Resolve(*store_, parts);
    txn.Commit();
  }
  if (r.id < 0) {
    if (!can_create || !store_->writable()) return false;
    StoreTransaction txn(*store_, true);
    r = Resolve(*store_, parts);  // another process may have created part of it meanwhile
    if (r.id < 0) {
      // A new key would inherit protection from the deepest existing ancestor, so a mark there or
      // above forbids creation, with read access too.
      if (ProtectedFrom(*store_, r.deepest)) return false;
      sqlite3_stmt* insert =
          store_->Prepare("INSERT INTO keys(parent, name, fold) VALUES (?1, ?2, ?3)");
      int64_t parent = r.deepest;
      for (size_t i = r.found; i < parts.size(); ++i) {
        sqlite3_bind_int64(insert, 1, parent);
        BindText(insert, 2, parts[i]);
        BindText(insert, 3, FoldName(parts[i]));
        store_->Step(insert);
        // The row just inserted becomes the parent of the next part, which chains the missing keys
        // downwards.
        parent = sqlite3_last_insert_rowid(sqlite3_db_handle(insert));
      }
      r.id = parent;
    }
    // Matters when the second Resolve found the key made by another process: the creation branch,
    // with its own test, was then skipped.
    if (full && ProtectedFrom(*store_, r.id)) return false;
    txn.Commit();
  } else if (full) {
    if (!store_->writable()) return false;
    StoreTransaction txn(*store_, false);
    bool refused = ProtectedFrom(*store_, r.id);
    txn.Commit();
    if (refused) return false;
  }
  current_key_ = r.id;
  // With kRead access a missing key can still be created, but it is then open for reading only.
  read_only_key_ = !full;
  current_path_ = TrimPath(path);
  return true;
}

bool Registry::OpenKeyReadOnly(const std::string& path) {
  CloseKey();
  StoreTransaction txn(*store_, false);
  Resolved r = Resolve(*store_, SplitPath(path));
  txn.Commit();
  if (r.id < 0) return false;
  current_key_ = r.id;
  read_only_key_ = true;
  current_path_ = TrimPath(path);
  return true;
}

void Registry::CloseKey() {
  current_key_ = -1;
  read_only_key_ = false;
  current_path_.clear();
}

bool Registry::HasCurrentKey() const { return current_key_ >= 0; }

bool Registry::CurrentKeyWritable() const {
  return current_key_ >= 0 && !read_only_key_ && store_->writable();
}

bool Registry::KeyExists(const std::string& path) {
  StoreTransaction txn(*store_, false);
  bool exists = Resolve(*store_, SplitPath(path)).id >= 0;
  txn.Commit();
  return exists;
}

bool Registry::DeleteKey(const std::string& path) {
  std::vector<std::string> parts = SplitPath(path);
  // An empty path means the root, which cannot be deleted.
  if (parts.empty() || !store_->writable()) return false;
  StoreTransaction txn(*store_, true);
  Resolved r = Resolve(*store_, parts);
  if (r.id < 0 || ProtectedFrom(*store_, r.id) || SubtreeProtected(*store_, r.id)) return false;
  // Values go first: the query finds the subtree through the rows in keys, and once those are
  // deleted the values below could no longer be found.
  sqlite3_stmt* values = store_->Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
      "DELETE FROM vals WHERE key IN sub");
  sqlite3_bind_int64(values, 1, r.id);
  store_->Step(values);
  sqlite3_stmt* keys = store_->Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
      "DELETE FROM keys WHERE id IN sub");
  sqlite3_bind_int64(keys, 1, r.id);
  store_->Step(keys);
  txn.Commit();
  return true;
}

std::vector<std::string> Registry::GetKeyNames() {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  return NameList(*store_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold", current_key_);
}

std::vector<std::string> Registry::GetValueNames() {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  // Overwriting a value updates its row in place, so it keeps its position in this order.
  return NameList(*store_, "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid", current_key_);
}

// An empty value has size 0 and therefore exists; only -1 means missing.
bool Registry::ValueExists(const std::string& name) { return GetDataSize(name) >= 0; }

RegType Registry::GetDataType(const std::string& name) {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  StoreTransaction txn(*store_, false);
  std::optional<StoredValue> v = LookupValue(*store_, current_key_, name);
  txn.Commit();
  // A stored value of type 0 also gives kNone, so ValueExists is what tells it from a missing one.
  return v ? v->type : RegType::kNone;
}

int Registry::GetDataSize(const std::string& name) {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  StoreTransaction txn(*store_, false);
  std::optional<StoredValue> v = LookupValue(*store_, current_key_, name);
  txn.Commit();
  return v ? static_cast<int>(v->data.size()) : -1;
}

std::string Registry::ReadRaw(const std::string& name, RegType* type) {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  StoreTransaction txn(*store_, false);
  std::optional<StoredValue> v = LookupValue(*store_, current_key_, name);
  txn.Commit();
  if (!v) throw RegistryError("Failed to get data for '" + name + "'");
  // The type may be passed as null when it is not wanted, and is left untouched when the value is
  // missing.
  if (type != nullptr) *type = v->type;
  return std::move(v->data);
}

std::string Registry::ReadForTypedRead(const std::string& name, RegType* type) {
  try {
    return ReadRaw(name, type);
  } catch (const RegistryStoreDamaged&) {
    throw;
  } catch (const RegistryError&) {
    if (current_key_ < 0) throw;
    InvalidType(name);
  }
}

int32_t Registry::ReadInteger(const std::string& name) {
  RegType type;
  std::string data = ReadForTypedRead(name, &type);
  // The size test also guards the four byte accesses below.
  if (type != RegType::kDword || data.size() != 4) InvalidType(name);
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  // Assembles the bytes lowest first: 10 27 00 00 in hex gives 0x2710, or 10000. The top byte is
  // widened to unsigned before its shift, since as an int it could reach the sign bit.
  uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(value);
}

std::string Registry::ReadString(const std::string& name) {
  RegType type;
  std::string data = ReadForTypedRead(name, &type);
  if (type != RegType::kSz && type != RegType::kExpandSz) InvalidType(name);
  // As on Windows, a text ends at its first zero character.
  size_t end = data.find('\0');
  if (end != std::string::npos) data.resize(end);
  return data;
}

double Registry::ReadFloat(const std::string& name) {
  double value = 0;
  int size = ReadBinaryData(name, &value, sizeof value);
  // A shorter value ends here as a wrong type; one longer than 8 bytes has already made
  // ReadBinaryData throw.
  if (size != static_cast<int>(sizeof value)) InvalidType(name);
  return value;
}

int Registry::ReadBinaryData(const std::string& name, void* buffer, size_t size) {
  std::string data = ReadBinary(name);
  // Thrown before anything is copied, so the buffer is unchanged when the value does not fit.
  if (data.size() > size) throw RegistryError("Failed to get data for '" + name + "'");
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return static_cast<int>(data.size());
}

std::string Registry::ReadBinary(const std::string& name) {
  RegType type;
  std::string data = ReadForTypedRead(name, &type);
  if (type != RegType::kBinary) InvalidType(name);
  return data;
}

void Registry::WriteInteger(const std::string& name, int32_t value) {
  // Shifts on the unsigned form fix the byte order whatever the machine: -2 becomes FE FF FF FF.
  // ReadInteger reverses this.
  uint32_t u = static_cast<uint32_t>(value);
  char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                   static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  WriteRaw(name, RegType::kDword, std::string(bytes, 4));
}

void Registry::WriteString(const std::string& name, const std::string& value) {
  WriteRaw(name, RegType::kSz, value);
}

void Registry::WriteFloat(const std::string& name, double value) {
  // Stores the double's bytes as they lie in memory, without the fixed byte order that
  // WriteInteger produces.
  WriteBinaryData(name, &value, sizeof value);
}

void Registry::WriteBinaryData(const std::string& name, const void* data, size_t size) {
  WriteRaw(name, RegType::kBinary,
           size == 0 ? std::string() : std::string(static_cast<const char*>(data), size));
}

void Registry::WriteRaw(const std::string& name, RegType type, const std::string& bytes) {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  if (read_only_key_ || !store_->writable()) {
    throw RegistryError("Failed to set data for '" + name + "'");
  }
  StoreTransaction txn(*store_, true);
  // The key may have been deleted or protected by another process since it was opened.
  if (!KeyRowExists(*store_, current_key_) || ProtectedFrom(*store_, current_key_)) {
    throw RegistryError("Failed to set data for '" + name + "'");
  }
  // A name matching an existing one in folded form replaces type and data but not the name:
  // writing PORT over Port leaves it listed as Port.
  sqlite3_stmt* stmt = store_->Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  sqlite3_bind_int64(stmt, 1, current_key_);
  BindText(stmt, 2, name);
  BindText(stmt, 3, FoldName(name));
  sqlite3_bind_int64(stmt, 4, static_cast<int64_t>(type));
  sqlite3_bind_blob(stmt, 5, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  store_->Step(stmt);
  txn.Commit();
}

bool Registry::DeleteValue(const std::string& name) {
  if (current_key_ < 0) throw RegistryError("No registry key is open");
  if (read_only_key_ || !store_->writable()) return false;
  StoreTransaction txn(*store_, true);
  if (ProtectedFrom(*store_, current_key_)) return false;
  sqlite3_stmt* stmt = store_->Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  sqlite3_bind_int64(stmt, 1, current_key_);
  BindText(stmt, 2, FoldName(name));
  store_->Step(stmt);
  // Must be read before another statement changes rows on this connection, as SQLite keeps only
  // the latest count. Zero means there was no such value.
  bool deleted = sqlite3_changes(sqlite3_db_handle(stmt)) > 0;
  txn.Commit();
  return deleted;
}

void Registry::SetProtected(const std::string& path, bool is_protected) {
  StoreTransaction txn(*store_, true);
  Resolved r = Resolve(*store_, SplitPath(path));
  if (r.id < 0) throw RegistryError("The registry key '" + TrimPath(path) + "' does not exist");
  if (r.id == kRootKey) throw RegistryError("The registry root cannot be protected");
  // Only this row is marked; keys below it are covered by the upward walk in ProtectedFrom.
  // Existing protection is not tested here, so a mark can be taken off again.
  sqlite3_stmt* stmt = store_->Prepare("UPDATE keys SET protected = ?2 WHERE id = ?1");
  sqlite3_bind_int64(stmt, 1, r.id);
  sqlite3_bind_int(stmt, 2, is_protected ? 1 : 0);
  store_->Step(stmt);
  txn.Commit();
}

bool Registry::IsProtected(const std::string& path) {
  StoreTransaction txn(*store_, false);
  Resolved r = Resolve(*store_, SplitPath(path));
  // For an existing key, deepest is the key itself, so one call serves both found and missing
  // paths.
  bool marked = ProtectedFrom(*store_, r.deepest);
  txn.Commit();
  return marked;
}

bool Registry::IsMarkedProtected(const std::string& path) {
  StoreTransaction txn(*store_, false);
  Resolved r = Resolve(*store_, SplitPath(path));
  bool marked = false;
  // Excludes both a missing key (-1) and the root (0), which cannot carry a mark.
  if (r.id > kRootKey) {
    sqlite3_stmt* stmt = store_->Prepare("SELECT protected FROM keys WHERE id = ?1");
    sqlite3_bind_int64(stmt, 1, r.id);
    marked = store_->Step(stmt) && sqlite3_column_int(stmt, 0) != 0;
    sqlite3_reset(stmt);
  }
  txn.Commit();
  return marked;
}

void Registry::BeginTransaction() {
  if (in_transaction_) throw RegistryError("A registry transaction is already open");
  store_->Begin(true);
  // Set only after Begin has succeeded, so a failed start leaves no transaction to end.
  in_transaction_ = true;
}

void Registry::CommitTransaction() {
  if (!in_transaction_) throw RegistryError("No registry transaction is open");
  store_->Commit();
  // Cleared only after the commit. If that throws, the transaction still counts as open and can be
  // rolled back by the caller or the destructor.
  in_transaction_ = false;
}

void Registry::RollbackTransaction() {
  if (!in_transaction_) throw RegistryError("No registry transaction is open");
  // Cleared first, the reverse of CommitTransaction, so that a rollback that throws is not tried
  // again by the destructor.
  in_transaction_ = false;
  store_->Rollback();
}

}  // namespace halvex::platform
