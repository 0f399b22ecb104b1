/*
 * Keeps one SQLite connection per Store and opens it on demand in the shared data directory. A
 * Session takes the store's mutex and then has EnsureOpen check the connection, which is replaced
 * after a fork or when the directory has changed. If that fails the Session still exists, but
 * Prepare returns an empty statement, so callers test it before they bind. Statements stay cached
 * until the connection is closed or abandoned. PurgeDue sets the pace for purges, and
 * DeleteInBatches removes old rows in steps.
 */
#include "platform/sql/sqlstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace sqlstore {

namespace {

// Waits this long for another connection's write to finish.
constexpr int kBusyTimeoutMs = 10000;
constexpr int64_t kPurgeIntervalMs = 3600LL * 1000;
constexpr int kPurgeBatch = 5000;

// Connections left behind by a fork: never used or closed again (closing
// would touch locks that belong to the parent), but kept reachable.
std::vector<sqlite3*>& AbandonedConnections() {
  // Never deleted, so the list stays reachable even while static objects are destroyed at exit.
  static auto* list = new std::vector<sqlite3*>;
  return *list;
}

bool Exec(sqlite3* db, const char* sql, const char* log_name) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: database set-up failed: %s\n", log_name, err ? err : "unknown error");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace

// The statement takes the cutoff as parameter 1 and its row limit as parameter 2. With 12000 old
// rows the rounds delete 5000, 5000 and 2000, and the short last one ends the loop. A failed step
// ends it too and leaves the remaining rows.
void DeleteInBatches(Store::Session& session, const char* sql, int64_t cutoff_ms) {
  for (;;) {
    auto st = session.Prepare(sql);
    if (!st) return;
    sqlite3_bind_int64(st.get(), 1, cutoff_ms);
    sqlite3_bind_int(st.get(), 2, kPurgeBatch);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return;
    if (sqlite3_changes(session.db()) < kPurgeBatch) return;
  }
}

int BindText(sqlite3_stmt* st, int index, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so s may go away before the step.
  return sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* st, int column) {
  const unsigned char* p = sqlite3_column_text(st, column);
  // Asked after the text, since fetching that may convert the value and change its length. NULL
  // and empty text both come back as an empty string.
  int n = sqlite3_column_bytes(st, column);
  if (!p || n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

void Store::CloseLocked() {
  // The caller holds mutex_. Statements are finalized before their connection is closed.
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
}

void Store::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ && pid_ != getpid()) return;  // the parent's connection: leave it be
  CloseLocked();
}

bool Store::EnsureOpen() {
  pid_t pid = getpid();
  // In a forked child the cached statements are dropped without being finalized, because they
  // belong to the parent's connection.
  if (db_ && pid_ != pid) {
    AbandonedConnections().push_back(db_);
    db_ = nullptr;
    statements_.clear();
    path_.clear();
  }
  std::string dir = SharedDataDirectory();
  if (dir.empty()) {
    CloseLocked();
    return false;
  }
  std::string path = dir + file_name_;
  if (db_ && path == path_) return true;
  CloseLocked();

  // The database and its WAL files are shared by the two programs through
  // their group and closed to the world; SQLite gives the WAL files the mode
  // of the database file, so creating that one 0660 is enough.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    // The umask may have taken the group's bits from the mode given to open. O_EXCL limits this to
    // a file created here.
    fchmod(fd, 0660);
    // Closed before SQLite opens the file: closing any descriptor of a file drops the process's
    // POSIX locks on it.
    close(fd);
  } else if (errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", log_name_, path.c_str(), std::strerror(errno));
    return false;
  }

  sqlite3* db = nullptr;
  // SQLite's own locking is left out, so every use of the connection must hold mutex_.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", log_name_, path.c_str(),
                 db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  bool ok = Exec(db, "PRAGMA journal_mode=WAL;", log_name_) &&
            Exec(db, durability_ == kFull ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;",
                 log_name_) &&
            Exec(db, schema_, log_name_);
  if (!ok) {
    sqlite3_close_v2(db);
    return false;
  }
  // Stored only once the whole set-up has succeeded; after a failure db_ stays null and the next
  // Session tries again.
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
    // A reset keeps the old bindings, so they are cleared separately; a parameter the caller
    // leaves out is then NULL.
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return Statement(it->second);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(store_->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: statement failed: %s\n", store_->log_name_, sqlite3_errmsg(store_->db_));
    sqlite3_finalize(st);
    return Statement(nullptr);
  }
  store_->statements_[sql] = st;
  return Statement(st);
}

bool Store::Session::PurgeDue(int64_t now_ms) {
  // Due at first use after opening, after an hour, or when the clock was set back: with the last
  // purge at 10:00, 10:30 is too early but 9:50 is due.
  if (store_->purged_once_ && now_ms - store_->last_purge_ms_ < kPurgeIntervalMs &&
      now_ms >= store_->last_purge_ms_) {
    return false;
  }
  store_->purged_once_ = true;
  store_->last_purge_ms_ = now_ms;
  return true;
}

}  // namespace sqlstore
