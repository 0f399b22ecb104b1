#include "platform/acct/acct_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/names.h"
#include "platform/paths.h"

namespace acctlib {

namespace {

// Every table of the library. Names are kept lower-cased in the key columns,
// so equality and order ignore case without any collation of SQLite's.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sms_accounts ("
    "  name_key TEXT PRIMARY KEY NOT NULL,"
    "  record BLOB NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS smsc_message_ids ("
    "  link_key TEXT NOT NULL,"
    "  smsc_id TEXT NOT NULL,"
    "  gateway_id TEXT NOT NULL,"
    "  account TEXT NOT NULL,"
    "  sender TEXT NOT NULL,"
    "  recipient TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL,"
    "  PRIMARY KEY (link_key, smsc_id)"
    ");"
    "CREATE INDEX IF NOT EXISTS smsc_message_ids_added ON smsc_message_ids (added_ms);"
    "CREATE TABLE IF NOT EXISTS mms_notifications ("
    "  link_key TEXT NOT NULL,"
    "  location TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL,"
    "  PRIMARY KEY (link_key, location)"
    ");"
    "CREATE INDEX IF NOT EXISTS mms_notifications_added ON mms_notifications (added_ms);";

// Waits this long for another connection's write to finish.
constexpr int kBusyTimeoutMs = 10000;
constexpr int64_t kPurgeIntervalMs = 3600LL * 1000;

// Connections left behind by a fork: never used or closed again (closing
// would touch locks that belong to the parent), but kept reachable.
std::vector<sqlite3*>& AbandonedConnections() {
  static auto* list = new std::vector<sqlite3*>;
  return *list;
}

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "oxelacct: database set-up failed: %s\n", err ? err : "unknown error");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace

std::string DataFolder() {
  const char* env = std::getenv("OXEL_DATA");
  std::string dir = (env && *env) ? env : "./data";
  if (dir[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    std::string rel = dir;
    if (rel == ".") rel.clear();
    else if (rel.compare(0, 2, "./") == 0) rel.erase(0, 2);
    dir = cwd;
    if (dir.back() != '/') dir += '/';
    dir += rel;
  }
  if (dir.back() != '/') dir += '/';

  static std::mutex mutex;
  static std::string* made = new std::string;
  std::lock_guard<std::mutex> lock(mutex);
  if (*made != dir) {
    if (!CreateFolders(dir.c_str(), false)) return std::string();
    *made = dir;
  }
  return dir;
}

std::string LowerAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string CutText(const char* s, size_t max) {
  if (!s) return std::string();
  return std::string(s, strnlen(s, max));
}

void CopyOut(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int BindText(sqlite3_stmt* st, int index, const std::string& s) {
  return sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* st, int column) {
  const unsigned char* p = sqlite3_column_text(st, column);
  int n = sqlite3_column_bytes(st, column);
  if (!p || n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// ---- Store -------------------------------------------------------------------

void Store::Close() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
}

bool Store::EnsureOpen() {
  pid_t pid = getpid();
  if (db_ && pid_ != pid) {
    AbandonedConnections().push_back(db_);
    db_ = nullptr;
    statements_.clear();
    path_.clear();
  }
  std::string dir = DataFolder();
  if (dir.empty()) {
    Close();
    return false;
  }
  std::string path = dir + kAccountDatabaseFile;
  if (db_ && path == path_) return true;
  Close();

  // The database and its WAL files are shared by the two programs through
  // their group and closed to the world; SQLite gives the WAL files the mode
  // of the database file, so creating that one 0660 is enough.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    fchmod(fd, 0660);
    close(fd);
  } else if (errno != EEXIST) {
    std::fprintf(stderr, "oxelacct: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "oxelacct: cannot open %s: %s\n", path.c_str(),
                 db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  bool ok = Exec(db, "PRAGMA journal_mode=WAL;") &&
            Exec(db, durability_ == kFull ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;") &&
            Exec(db, kSchema);
  if (!ok) {
    sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  path_ = path;
  pid_ = pid;
  purged_once_ = false;
  return true;
}

Store::Session::Session(Store* store) : store_(store), lock_(store->mutex_) {
  store_->EnsureOpen();
}

Store::Session::~Session() = default;

Store::Session::Statement Store::Session::Prepare(const char* sql) {
  if (!store_->db_) return Statement(nullptr);
  auto it = store_->statements_.find(sql);
  if (it != store_->statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return Statement(it->second);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(store_->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "oxelacct: statement failed: %s\n", sqlite3_errmsg(store_->db_));
    sqlite3_finalize(st);
    return Statement(nullptr);
  }
  store_->statements_[sql] = st;
  return Statement(st);
}

bool Store::Session::PurgeDue(int64_t now_ms) {
  if (store_->purged_once_ && now_ms - store_->last_purge_ms_ < kPurgeIntervalMs &&
      now_ms >= store_->last_purge_ms_) {
    return false;
  }
  store_->purged_once_ = true;
  store_->last_purge_ms_ = now_ms;
  return true;
}

Store& AccountStore() {
  static Store* store = new Store(Store::kFull);
  return *store;
}

Store& IdStore() {
  static Store* store = new Store(Store::kNormal);
  return *store;
}

}  // namespace acctlib
