// The SQL store library on SQLite: MMSC users, MMS message id maps and short
// links in OXELDB.DB. Users are written rarely and each change reaches the
// disk before the call returns; the maps and links are written for every
// message and may lose their last entries to a power cut, never to a crash.
#include "platform/db/oxeldb.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/sql/sqlstore.h"

namespace {

using sqlstore::BindText;
using sqlstore::ColumnText;
using sqlstore::Store;

// Aliases are kept lower-cased in alias_key, so lookups ignore case without
// a collation of SQLite's.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS mmsc_users ("
    "  phone_number TEXT PRIMARY KEY NOT NULL,"
    "  alias_key TEXT NOT NULL,"
    "  record BLOB NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS mmsc_users_alias ON mmsc_users (alias_key);"
    // Aliases of their own: they outlive the user they name.
    "CREATE TABLE IF NOT EXISTS mmsc_aliases ("
    "  alias_key TEXT PRIMARY KEY NOT NULL,"
    "  alias TEXT NOT NULL,"
    "  phone_number TEXT NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS mms_local_ids ("
    "  message_id TEXT PRIMARY KEY NOT NULL,"
    "  sender TEXT NOT NULL,"
    "  source_account TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS mms_local_ids_added ON mms_local_ids (added_ms);"
    "CREATE TABLE IF NOT EXISTS mms_remote_ids ("
    "  remote_id TEXT PRIMARY KEY NOT NULL,"
    "  local_id TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS mms_remote_ids_added ON mms_remote_ids (added_ms);"
    "CREATE TABLE IF NOT EXISTS short_urls ("
    "  id TEXT PRIMARY KEY NOT NULL,"
    "  target TEXT NOT NULL,"
    "  added_ms INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS short_urls_added ON short_urls (added_ms);";

// 24LL makes the product 64 bits wide: one day is 86400000 ms, so 25 days would already pass the
// 32-bit limit.
constexpr int64_t kRetentionMs = OXELDB_RETENTION_DAYS * 24LL * 3600 * 1000;

// Both stores open the same file with the same schema and differ in how hard a write is pushed to
// disk: user changes here, maps and links through MapStore. The object is never deleted, so no
// destructor runs at exit while another thread still uses it.
Store& UserStore() {
  static Store* store = new Store(kSqlStoreFile, kSchema, Store::kFull, "oxeldb");
  return *store;
}

Store& MapStore() {
  static Store* store = new Store(kSqlStoreFile, kSchema, Store::kNormal, "oxeldb");
  return *store;
}

// A text as given, or false when it is longer than max (a store refuses what
// it could only keep cut).
bool Fits(const char* text, size_t max, std::string* out) {
  // Looks one character past max to tell a full text from one too long: with max 3, "abc" is kept
  // and "abcd" refused. Null counts as empty and is accepted, so callers that need a key also test
  // for empty.
  size_t n = text ? strnlen(text, max + 1) : 0;
  if (n > max) return false;
  out->assign(text ? text : "", n);
  return true;
}

std::string Lower(std::string s) {
  // Writes and lookups of alias_key both go through this function; changing the folding would
  // leave rows already stored unreachable under their old keys.
  for (char& c : s) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return s;
}

void PurgeMaps(Store::Session& session, int64_t now_ms) {
  // One cutoff serves all three tables. Rows exactly at the cutoff stay, which agrees with the >=
  // test in sqlShortURLGet. The statements pick rows by rowid, so these tables cannot be made
  // WITHOUT ROWID as the user tables are.
  int64_t cutoff = now_ms - kRetentionMs;
  sqlstore::DeleteInBatches(session,
                            "DELETE FROM mms_local_ids WHERE rowid IN (SELECT rowid FROM "
                            "mms_local_ids WHERE added_ms < ?1 LIMIT ?2)",
                            cutoff);
  sqlstore::DeleteInBatches(session,
                            "DELETE FROM mms_remote_ids WHERE rowid IN (SELECT rowid FROM "
                            "mms_remote_ids WHERE added_ms < ?1 LIMIT ?2)",
                            cutoff);
  sqlstore::DeleteInBatches(session,
                            "DELETE FROM short_urls WHERE rowid IN (SELECT rowid FROM short_urls "
                            "WHERE added_ms < ?1 LIMIT ?2)",
                            cutoff);
}

// Runs one insert of the map store with the values bound in order and the
// time of now as the last value, after the hourly purge. 1 when a row was
// written (an ignored insert writes none).
int InsertEntry(const char* sql, const std::vector<std::string>& values) {
  int64_t now = ClockNowMs();
  Store::Session session(&MapStore());
  if (!session.db()) return 0;
  if (session.PurgeDue(now)) PurgeMaps(session, now);
  auto st = session.Prepare(sql);
  if (!st) return 0;
  // After the loop i is the placeholder behind the last text: three values fill ?1 to ?3 and the
  // time goes to ?4. The order of values must follow the SQL.
  int i = 1;
  for (const std::string& v : values) BindText(st.get(), i++, v);
  sqlite3_bind_int64(st.get(), i, now);
  // An ignored insert also ends with SQLITE_DONE, so the count of changed rows is what tells it
  // from a written one.
  return sqlite3_step(st.get()) == SQLITE_DONE && sqlite3_changes(session.db()) > 0 ? 1 : 0;
}

// Runs a one-key lookup of the map store; the columns of the row found.
bool LookUpEntry(const char* sql, const char* key, size_t max, size_t columns,
                 std::vector<std::string>* row, bool bind_cutoff = false) {
  std::string k;
  if (!Fits(key, max, &k) || k.empty()) return false;
  Store::Session session(&MapStore());
  auto st = session.Prepare(sql);
  if (!st) return false;
  BindText(st.get(), 1, k);
  // Only a statement with a ?2 may ask for this. Without it an entry past its retention is still
  // found until a purge deletes it.
  if (bind_cutoff) sqlite3_bind_int64(st.get(), 2, ClockNowMs() - kRetentionMs);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return false;
  row->clear();
  for (size_t c = 0; c < columns; ++c) row->push_back(ColumnText(st.get(), static_cast<int>(c)));
  return true;
}

// The record as it is stored: every text ends inside its field.
MmscUserRecord Normalized(const MmscUserRecord& in) {
  MmscUserRecord r;
  // Copies the whole struct, then ends each text in its last byte; a field filled to the brim
  // loses its final character. Later string reads of the copy thus stop inside their fields.
  std::memcpy(&r, &in, sizeof r);
  r.PhoneNumber[sizeof r.PhoneNumber - 1] = '\0';
  r.Alias[sizeof r.Alias - 1] = '\0';
  r.Password[sizeof r.Password - 1] = '\0';
  r.FullName[sizeof r.FullName - 1] = '\0';
  r.IMSI[sizeof r.IMSI - 1] = '\0';
  return r;
}

int StoreUser(const MmscUserRecord* record, const char* sql) {
  if (!record) return 0;
  MmscUserRecord r = Normalized(*record);
  if (!r.PhoneNumber[0]) return 0;
  Store::Session session(&UserStore());
  auto st = session.Prepare(sql);
  if (!st) return 0;
  BindText(st.get(), 1, r.PhoneNumber);
  // The alias is stored twice, inside the record as written and here lower-cased for the index. A
  // user without one gets an empty key, which sqlMMSCFindAlias never asks for.
  BindText(st.get(), 2, Lower(r.Alias));
  sqlite3_bind_blob(st.get(), 3, &r, sizeof r, SQLITE_TRANSIENT);
  return sqlite3_step(st.get()) == SQLITE_DONE && sqlite3_changes(session.db()) > 0 ? 1 : 0;
}

bool ReadUser(sqlite3_stmt* st, int column, MmscUserRecord* record) {
  // A blob of another length is not copied, since the caller's record has exactly this size. With
  // a null record the call only answers whether a readable row exists.
  if (sqlite3_column_bytes(st, column) != MMSC_USER_RECORD_SIZE) return false;
  if (record) std::memcpy(record, sqlite3_column_blob(st, column), MMSC_USER_RECORD_SIZE);
  return true;
}

std::string PhoneKey(const char* phone_number) {
  std::string k;
  // Too long, null and empty all come back as an empty key, which each caller turns into its
  // failure answer.
  if (!Fits(phone_number, OXELDB_PHONE_NUMBER_SIZE - 1, &k)) return std::string();
  return k;
}

}  // namespace

struct MmscUserList {
  std::vector<std::string> numbers;
};

extern "C" {

// ---- SMSC message ids ---------------------------------------------------------

int sqlSMSCMessageIdAdd(const char* link, const char* smsc_id, const char* gateway_id,
                        const char* account, const char* sender, const char* recipient) {
  return SMSCMessageIdAdd(link, smsc_id, gateway_id, account, sender, recipient);
}

int sqlSMSCMessageIdGet2(const char* link, const char* smsc_id, char* gateway_id, char* account,
                         char* sender, char* recipient, SMSCSubmitTime* submit_time) {
  return SMSCMessageIdGet2(link, smsc_id, gateway_id, account, sender, recipient, submit_time);
}

void sqlSMSCMessageIdCloseAll(void) {
  UserStore().Close();
  MapStore().Close();
}

// ---- MMSC users ------------------------------------------------------------------

int sqlMMSCMigrateUserDB(void) {
  Store::Session session(&UserStore());
  return session.db() ? 1 : 0;
}

int sqlMMSCFindUserRecord(const char* phone_number, MmscUserRecord* record) {
  std::string key = PhoneKey(phone_number);
  if (key.empty()) return 0;
  Store::Session session(&UserStore());
  auto st = session.Prepare("SELECT record FROM mmsc_users WHERE phone_number = ?1");
  if (!st) return 0;
  BindText(st.get(), 1, key);
  return sqlite3_step(st.get()) == SQLITE_ROW && ReadUser(st.get(), 0, record) ? 1 : 0;
}

int sqlMMSCFindAlias(const char* alias, char* phone_number) {
  std::string a;
  if (!Fits(alias, sizeof(MmscUserRecord::Alias) - 1, &a) || a.empty()) return 0;
  Store::Session session(&UserStore());
  // The alias table first, then the alias a user record carries.
  for (const char* sql : {"SELECT phone_number FROM mmsc_aliases WHERE alias_key = ?1",
                          "SELECT phone_number FROM mmsc_users WHERE alias_key = ?1 ORDER BY phone_number LIMIT 1"}) {
    // An alias added by itself wins over one in a user record. Several users may carry the same
    // alias, as that index is not unique; the lowest number in text order is then taken, so "100"
    // comes before "200".
    auto st = session.Prepare(sql);
    if (!st) return 0;
    BindText(st.get(), 1, Lower(a));
    if (sqlite3_step(st.get()) != SQLITE_ROW) continue;
    if (phone_number) CopyBounded(phone_number, ColumnText(st.get(), 0).c_str(), OXELDB_PHONE_NUMBER_SIZE);
    return 1;
  }
  return 0;
}

int sqlMMSCAddAlias(const char* alias, const char* phone_number) {
  std::string a, number;
  if (!Fits(alias, sizeof(MmscUserRecord::Alias) - 1, &a) || a.empty()) return 0;
  number = PhoneKey(phone_number);
  if (number.empty()) return 0;
  Store::Session session(&UserStore());
  // Replacing lets an alias move to another number. The number is not looked up in mmsc_users, so
  // an alias may name a user who is not there.
  auto st = session.Prepare(
      "INSERT OR REPLACE INTO mmsc_aliases (alias_key, alias, phone_number) VALUES (?1, ?2, ?3)");
  if (!st) return 0;
  BindText(st.get(), 1, Lower(a));
  BindText(st.get(), 2, a);
  BindText(st.get(), 3, number);
  return sqlite3_step(st.get()) == SQLITE_DONE ? 1 : 0;
}

int sqlMMSCDeleteAlias(const char* alias) {
  std::string a;
  if (!Fits(alias, sizeof(MmscUserRecord::Alias) - 1, &a) || a.empty()) return 0;
  Store::Session session(&UserStore());
  // Removes an alias of its own only; the same alias inside a user record is still found by the
  // second query of sqlMMSCFindAlias.
  auto st = session.Prepare("DELETE FROM mmsc_aliases WHERE alias_key = ?1");
  if (!st) return 0;
  BindText(st.get(), 1, Lower(a));
  return sqlite3_step(st.get()) == SQLITE_DONE && sqlite3_changes(session.db()) > 0 ? 1 : 0;
}

int sqlMMSCGetUserCount(void) {
  Store::Session session(&UserStore());
  auto st = session.Prepare("SELECT count(*) FROM mmsc_users");
  if (!st || sqlite3_step(st.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int(st.get(), 0);
}

MmscUserListHandle sqlMMSCOpenUserDB(void) {
  Store::Session session(&UserStore());
  auto st = session.Prepare("SELECT phone_number FROM mmsc_users ORDER BY phone_number");
  if (!st) return nullptr;
  auto* list = new MmscUserList;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) list->numbers.push_back(ColumnText(st.get(), 0));
  // A loop that ended on an error has read part of the users, and the part is dropped so it cannot
  // pass for the whole list.
  if (rc != SQLITE_DONE) {
    delete list;
    return nullptr;
  }
  return list;
}

int sqlMMSCGetUserRecord(MmscUserListHandle list, int index, MmscUserRecord* record) {
  if (!list || index < 0 || static_cast<size_t>(index) >= list->numbers.size()) return 0;
  // Read by number from the table, so changes after opening show up and a deleted user gives 0,
  // while the other indexes do not shift.
  return sqlMMSCFindUserRecord(list->numbers[static_cast<size_t>(index)].c_str(), record);
}

void sqlMMSCCloseUserDB(MmscUserListHandle list) { delete list; }

int sqlMMSCFindUserRecordNumber(const char* phone_number) {
  std::string key = PhoneKey(phone_number);
  if (key.empty()) return -1;
  Store::Session session(&UserStore());
  // The inner count of smaller numbers is the zero-based place: among 100, 200 and 300, 200 has
  // one before it and gives 1. That matches an index in a list sqlMMSCOpenUserDB opens at the same
  // moment. The outer query returns no row for an unknown number, hence -1 and not a place.
  auto st = session.Prepare(
      "SELECT (SELECT count(*) FROM mmsc_users WHERE phone_number < ?1) "
      "FROM mmsc_users WHERE phone_number = ?1");
  if (!st) return -1;
  BindText(st.get(), 1, key);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(st.get(), 0);
}

int sqlMMSCAddUser(const MmscUserRecord* record) {
  // OR IGNORE leaves an existing user untouched and the call answers 0.
  return StoreUser(record,
                   "INSERT OR IGNORE INTO mmsc_users (phone_number, alias_key, record) VALUES (?1, ?2, ?3)");
}

int sqlMMSCAddOrModifyUser(const MmscUserRecord* record) {
  // OR REPLACE puts a whole new row in place of the old one; fields are not merged, so the caller
  // passes the complete record.
  return StoreUser(record,
                   "INSERT OR REPLACE INTO mmsc_users (phone_number, alias_key, record) VALUES (?1, ?2, ?3)");
}

int sqlMMSCDeleteUser(const char* phone_number) {
  std::string key = PhoneKey(phone_number);
  if (key.empty()) return 0;
  Store::Session session(&UserStore());
  auto st = session.Prepare("DELETE FROM mmsc_users WHERE phone_number = ?1");
  if (!st) return 0;
  BindText(st.get(), 1, key);
  return sqlite3_step(st.get()) == SQLITE_DONE && sqlite3_changes(session.db()) > 0 ? 1 : 0;
}

// ---- MMS message ids ---------------------------------------------------------------

int sqlMMSLocalIDAdd(const char* message_id, const char* sender, const char* source_account) {
  std::string id, from, account;
  // Only the id must be present; an absent sender or account is stored as empty text. Adding the
  // same id again replaces the row and renews its time, so its retention starts over.
  if (!Fits(message_id, OXELDB_TEXT_SIZE - 1, &id) || id.empty() ||
      !Fits(sender, OXELDB_TEXT_SIZE - 1, &from) || !Fits(source_account, OXELDB_TEXT_SIZE - 1, &account)) {
    return 0;
  }
  return InsertEntry(
      "INSERT OR REPLACE INTO mms_local_ids (message_id, sender, source_account, added_ms) "
      "VALUES (?1, ?2, ?3, ?4)",
      {id, from, account});
}

int sqlMMSLocalIDGet(const char* message_id, char* sender, char* source_account) {
  std::vector<std::string> row;
  if (!LookUpEntry("SELECT sender, source_account FROM mms_local_ids WHERE message_id = ?1", message_id,
                   OXELDB_TEXT_SIZE - 1, 2, &row)) {
    return 0;
  }
  if (sender) CopyBounded(sender, row[0].c_str(), OXELDB_TEXT_SIZE);
  if (source_account) CopyBounded(source_account, row[1].c_str(), OXELDB_TEXT_SIZE);
  return 1;
}

int sqlMMSRemoteIDAdd(const char* remote_id, const char* local_id) {
  std::string remote, local;
  if (!Fits(remote_id, OXELDB_TEXT_SIZE - 1, &remote) || remote.empty() ||
      !Fits(local_id, OXELDB_TEXT_SIZE - 1, &local) || local.empty()) {
    return 0;
  }
  return InsertEntry(
      "INSERT OR REPLACE INTO mms_remote_ids (remote_id, local_id, added_ms) VALUES (?1, ?2, ?3)",
      {remote, local});
}

int sqlMMSRemoteIDGet(const char* remote_id, char* local_id) {
  std::vector<std::string> row;
  if (!LookUpEntry("SELECT local_id FROM mms_remote_ids WHERE remote_id = ?1", remote_id,
                   OXELDB_TEXT_SIZE - 1, 1, &row)) {
    return 0;
  }
  if (local_id) CopyBounded(local_id, row[0].c_str(), OXELDB_TEXT_SIZE);
  return 1;
}

// ---- Short links ---------------------------------------------------------------------

int sqlShortURLAdd(const char* id, const char* target) {
  std::string key, to;
  if (!Fits(id, OXELDB_TEXT_SIZE - 1, &key) || key.empty() || !Fits(target, OXELDB_TARGET_SIZE - 1, &to)) {
    return 0;
  }
  // An expired link that the hourly clean-up has not dropped yet no longer
  // holds its id.
  int64_t cutoff = ClockNowMs() - kRetentionMs;
  {
    // The block ends this session before InsertEntry opens its own on the same store.
    Store::Session session(&MapStore());
    auto st = session.Prepare("DELETE FROM short_urls WHERE id = ?1 AND added_ms < ?2");
    if (!st) return 0;
    BindText(st.get(), 1, key);
    sqlite3_bind_int64(st.get(), 2, cutoff);
    if (sqlite3_step(st.get()) != SQLITE_DONE) return 0;
  }
  // OR IGNORE keeps a link still in force: its target stays and the caller gets 0, so it can try
  // another id.
  return InsertEntry("INSERT OR IGNORE INTO short_urls (id, target, added_ms) VALUES (?1, ?2, ?3)",
                     {key, to});
}

int sqlShortURLGet(const char* id, char* target) {
  std::vector<std::string> row;
  // Expiry is tested here too, so a link stops working at its cutoff and not at some later purge.
  if (!LookUpEntry("SELECT target FROM short_urls WHERE id = ?1 AND added_ms >= ?2", id, OXELDB_TEXT_SIZE - 1,
                   1, &row, true)) {
    return 0;
  }
  if (target) CopyBounded(target, row[0].c_str(), OXELDB_TARGET_SIZE);
  return 1;
}

int sqlShortURLCleanUp(void) {
  Store::Session session(&MapStore());
  if (!session.db()) return 0;
  // Runs at once without asking PurgeDue; 1 means the purge was run, even if nothing was old
  // enough.
  PurgeMaps(session, ClockNowMs());
  return 1;
}

}  // extern "C"
