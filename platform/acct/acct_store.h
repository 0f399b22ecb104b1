// Inside the account library: where the data folder is, and the SQLite
// connections that the account database, the message-id store and the
// notification store share.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace acctlib {

// The data folder, absolute and ending in "/", created when missing. This
// library carries its own copy of the platform layer, so it cannot see the
// program's SetDataDirectory directly: it reads OXEL_DATA, which
// SetDataDirectory exports; without it "./data". Empty when the folder
// cannot be made.
std::string DataFolder();

// ASCII lower case; other bytes unchanged.
std::string LowerAscii(const std::string& s);
// The first max bytes of a C string (null counts as empty).
std::string CutText(const char* s, size_t max);

// Copies text into out (size bytes), cut and terminated. Null out is skipped.
void CopyOut(char* out, size_t size, const std::string& text);

// One process-wide SQLite connection to OXELACCT.DB, used under its lock.
// Opened on first use, again when the data folder changes, and afresh in a
// forked child (a connection must not cross a fork, so the parent's is left
// alone there).
class Store {
 public:
  enum Durability { kFull, kNormal };
  explicit Store(Durability durability) : durability_(durability) {}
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

 private:
  bool EnsureOpen();
  void Close();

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

// The account records (written rarely; each change reaches the disk before
// the call returns).
Store& AccountStore();
// The message-id and notification stores (written for every tracked
// message; a crash of the program loses nothing, a power cut may lose the
// last entries).
Store& IdStore();

// Binds a std::string as text (copied by SQLite).
int BindText(sqlite3_stmt* st, int index, const std::string& s);
// Column text as std::string (empty for NULL).
std::string ColumnText(sqlite3_stmt* st, int column);

}  // namespace acctlib
