#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/registry/registry.h"

namespace halvex::platform {
namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr int kSchemaVersion = 1;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  protected INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));";

// The store holds the database logon and the mail accounts: its owner writes it, its group
// reads it (in the installation's set-group-ID folder, the group of the services' user, who
// read the settings and never change them), others nothing. SQLite gives its log and index
// the store's mode.
void CreateStoreFile(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      throw RegistryError("Cannot create the registry folder " + folder.string() + ": " +
                          ec.message());
    }
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno == EEXIST) return;  // another process was first
    throw RegistryError("Cannot create the registry store " + path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, 0640);  // whatever the umask
  ::close(fd);
}

// Whether the process may use a file so, with its effective ids, as its opens will.
bool MayAccess(const std::string& file, int mode) {
  return ::faccessat(AT_FDCWD, file.c_str(), mode, AT_EACCESS) == 0;
}

// SQLite keeps a write-ahead log and its index beside the store and needs them for every read
// and write. Reading the store needs them readable where they exist; writing needs them
// writable, or the folder writable where they are still to be made.
struct StoreAccess {
  bool readable = false;
  bool writable = false;
};

StoreAccess AccessOfStore(const std::string& path) {
  StoreAccess access{MayAccess(path, R_OK), MayAccess(path, W_OK)};
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (MayAccess(companion, F_OK)) {
      access.readable = access.readable && MayAccess(companion, R_OK);
      access.writable = access.writable && MayAccess(companion, W_OK);
    } else {
      access.writable = access.writable && MayAccess(folder, W_OK | X_OK);
    }
  }
  return access;
}

// SQLite's codes for a store whose file is damaged or not a store at all.
bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

RegistryStoreDamaged Damaged(const std::string& path, const std::string& detail) {
  return RegistryStoreDamaged("The registry store " + path + " is damaged (" + detail +
                              "); restore it from a copy or rebuild it with halvex-reg import");
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

RegistryStore::RegistryStore(const std::string& path) : path_(path) {
  if (::access(path.c_str(), F_OK) != 0) CreateStoreFile(path);
  const StoreAccess access = AccessOfStore(path);
  if (!access.readable) {
    throw RegistryAccessDenied("Cannot open the registry store " + path + ": " +
                               std::strerror(EACCES));
  }
  writable_ = access.writable;
  int flags = (writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    if (IsDamage(rc)) throw Damaged(path, message);
    throw RegistryError("Cannot open the registry store " + path + ": " + message);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (writable_) {
      // Keep the WAL files after the last connection closes, so that a process that may only
      // read the store can still open it (it cannot create them in a folder it may not write).
      int on = 1;
      sqlite3_file_control(db_, nullptr, SQLITE_FCNTL_PERSIST_WAL, &on);
      Exec("PRAGMA journal_size_limit=1048576");
      // Opening takes no write lock unless the store is new, so that a process can open the
      // store while another one (or another object of its own) holds a write transaction.
      if (SchemaVersion() < kSchemaVersion) {
        Exec("PRAGMA journal_mode=WAL");
        StoreTransaction txn(*this, true);
        if (SchemaVersion() < kSchemaVersion) {
          Exec(kSchema);
          Exec("PRAGMA user_version=1");
        }
        txn.Commit();
      }
    } else {
      if (SchemaVersion() < kSchemaVersion) Fail("the store is empty and may not be written");
    }
    VerifyOnce();
  } catch (...) {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
    throw;
  }
}

int RegistryStore::SchemaVersion() {
  sqlite3_stmt* version = Prepare("PRAGMA user_version");
  int found = Step(version) ? sqlite3_column_int(version, 0) : 0;
  sqlite3_reset(version);
  return found;
}

RegistryStore::~RegistryStore() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void RegistryStore::Fail(const std::string& what) {
  if (IsDamage(sqlite3_errcode(db_))) throw Damaged(path_, sqlite3_errmsg(db_));
  throw RegistryError("Registry store " + path_ + ": " + what + " (" + sqlite3_errmsg(db_) + ")");
}

void RegistryStore::VerifyOnce() {
  // SQLite reads past some damage without an error and returns fewer rows, so that a
  // damaged store would read as one without the keys. A quick check of the whole store (it is
  // small) finds such damage. It runs again only when the store file has changed since it
  // was found sound (SQLite writes it at checkpoints; damage changes it too).
  static std::mutex mutex;
  static std::set<std::string> verified;
  struct stat st {};
  std::string version = path_;
  if (::stat(path_.c_str(), &st) == 0) {
    version += "|" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
               std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (verified.count(version) != 0) return;
  }
  sqlite3_stmt* check = Prepare("PRAGMA quick_check(1)");
  std::string result;
  if (Step(check)) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_reset(check);
  if (result != "ok") {
    // One line for the messages: "*** in database main ***\nOn tree page 3 ..." -> "On tree ...".
    const std::string heading = "*** in database main ***";
    if (result.rfind(heading, 0) == 0) result.erase(0, heading.size());
    for (char& c : result) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    while (!result.empty() && result.front() == ' ') result.erase(0, 1);
    throw Damaged(path_, result);
  }
  std::lock_guard<std::mutex> lock(mutex);
  verified.insert(version);
}

sqlite3_stmt* RegistryStore::Prepare(const char* sql) {
  auto it = statements_.find(std::string_view(sql));
  if (it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot prepare ") + sql);
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

void RegistryStore::Exec(const char* sql) {
  char* error = nullptr;
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error); rc != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    if (IsDamage(rc)) throw Damaged(path_, message);
    throw RegistryError("Registry store " + path_ + ": " + message);
  }
}

bool RegistryStore::Step(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt);
    return false;
  }
  sqlite3_reset(stmt);
  Fail("statement failed");
}

void RegistryStore::Begin(bool write) {
  if (write && !writable_) throw RegistryError("Registry store " + path_ + " is read-only");
  if (depth_ == 0) {
    Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    outer_write_ = write;
  } else {
    // A read transaction cannot safely turn into a write one while another process writes.
    if (write && !outer_write_) throw RegistryError("Registry write inside a read transaction");
    Exec(("SAVEPOINT s" + std::to_string(depth_)).c_str());
  }
  ++depth_;
}

void RegistryStore::Commit() {
  if (depth_ == 1) {
    // A statement left on a row would keep its snapshot open past the transaction.
    for (auto& [sql, stmt] : statements_) sqlite3_reset(stmt);
    Exec("COMMIT");
  } else {
    Exec(("RELEASE s" + std::to_string(depth_ - 1)).c_str());
  }
  --depth_;
}

void RegistryStore::Rollback() {
  --depth_;
  for (auto& [sql, stmt] : statements_) sqlite3_reset(stmt);
  if (depth_ == 0) {
    Exec("ROLLBACK");
  } else {
    std::string name = "s" + std::to_string(depth_);
    Exec(("ROLLBACK TO " + name + "; RELEASE " + name).c_str());
  }
}

}  // namespace halvex::platform
