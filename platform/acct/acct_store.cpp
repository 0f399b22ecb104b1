/*
 * Holds the table schema, the text helpers and the two connections of the account library. Both
 * stores are given the same database file and schema and differ only in their durability mode.
 * Keys and callers' buffers go through the helpers here, so writers and readers cut and fold text
 * in the same way.
 */
#include "platform/acct/acct_store.h"

#include <cstring>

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

}  // namespace

std::string DataFolder() { return SharedDataDirectory(); }

std::string LowerAscii(const std::string& s) {
  std::string out = s;
  // Rows are found by keys made here, so folding more letters would lose rows already stored under
  // their old keys.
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
  // One byte is kept for the NUL: size 4 and the text abcdef give abc.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

Store& AccountStore() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static Store* store = new Store(kAccountDatabaseFile, kSchema, Store::kFull, "oxelacct");
  return *store;
}

Store& IdStore() {
  static Store* store = new Store(kAccountDatabaseFile, kSchema, Store::kNormal, "oxelacct");
  return *store;
}

}  // namespace acctlib
