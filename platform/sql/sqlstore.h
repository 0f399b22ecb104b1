// One SQLite database of our shared libraries, shared by the threads of a
// process: a connection opened on first use (WAL mode, a busy wait, the
// tables made when missing), opened again when the data folder changes and
// afresh in a forked child, with its prepared statements kept for reuse.
// Every statement binds its values; none is built from outside text.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sqlstore {

class Store {
 public:
  // kFull: each change reaches the disk before the call returns. kNormal: a
  // crash of the program loses nothing, a power cut may lose the last
  // changes.
  enum Durability { kFull, kNormal };
  // file_name: the database file in the data folder; schema: statements
  // that create what is missing; log_name: the prefix of error lines on
  // standard error. The texts must live as long as the store.
  Store(const char* file_name, const char* schema, Durability durability, const char* log_name)
      : file_name_(file_name), schema_(schema), log_name_(log_name), durability_(durability) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Holds the store's lock; db() is null when the database cannot be opened.
  class Session {
   public:
    explicit Session(Store* store);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    sqlite3* db() const { return store_->db_; }
    // A prepared statement of this connection (kept for reuse, keyed by the
    // address of the SQL text), with its bindings cleared; null on error.
    // Reset again when the Statement goes, so no read stays open.
    class Statement;
    Statement Prepare(const char* sql);
    // True once per opened connection and then once an hour: the caller
    // purges old entries.
    bool PurgeDue(int64_t now_ms);

   private:
    Store* store_;
    std::unique_lock<std::mutex> lock_;
  };

  // Closes the connection; the next session opens it again.
  void Close();

 private:
  bool EnsureOpen();
  void CloseLocked();

  const char* file_name_;
  const char* schema_;
  const char* log_name_;
  Durability durability_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string path_;
  pid_t pid_ = 0;
  int64_t last_purge_ms_ = 0;
  bool purged_once_ = false;
  std::map<const char*, sqlite3_stmt*> statements_;
};

class Store::Session::Statement {
 public:
  explicit Statement(sqlite3_stmt* st) : st_(st) {}
  ~Statement() {
    if (st_) sqlite3_reset(st_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  sqlite3_stmt* get() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  sqlite3_stmt* st_;
};

// Runs a delete of old entries, "DELETE ... WHERE rowid IN (SELECT rowid ...
// WHERE <time column> < ?1 LIMIT ?2)", in batches until it deletes fewer than
// a batch, so other writers get their turn in between.
void DeleteInBatches(Store::Session& session, const char* sql, int64_t cutoff_ms);

// Binds a std::string as text (copied by SQLite).
int BindText(sqlite3_stmt* st, int index, const std::string& s);
// Column text as std::string (empty for NULL).
std::string ColumnText(sqlite3_stmt* st, int column);

}  // namespace sqlstore
