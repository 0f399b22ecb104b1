// The SMS account database: one row per account, the 522-byte record as it is
// kept by every reader and writer, under the lower-cased name as key. A row
// whose record has another size is not an account: no reader ever sees it.

#include <cstring>
#include <string>

#include "platform/acct/acct_store.h"
#include "platform/acct/oxelacct.h"

struct SMSUserFile {
  bool writable = false;
  // The last record handed out by index, so that a walk over all accounts
  // steps from name to name instead of counting from the start each time.
  int last_index = -1;
  std::string last_key;
};

namespace {

using acctlib::AccountStore;
using acctlib::BindText;
using acctlib::Store;

constexpr size_t kNameMax = sizeof(SMSAccountRecord::UserName) - 1;

std::string NameKey(const char* name) { return acctlib::LowerAscii(acctlib::CutText(name, kNameMax)); }

// Cuts every text at its field width, so no text runs into the next field.
void TerminateTexts(SMSAccountRecord* r) {
  r->UserName[sizeof r->UserName - 1] = '\0';
  r->Password[sizeof r->Password - 1] = '\0';
  r->FullName[sizeof r->FullName - 1] = '\0';
  r->RestrictIPAddress[sizeof r->RestrictIPAddress - 1] = '\0';
  r->ForcedSenderAddress[sizeof r->ForcedSenderAddress - 1] = '\0';
  r->ThrottleSpeed[sizeof r->ThrottleSpeed - 1] = '\0';
}

// Copies the record column of a row into out. Returns true for a whole
// record.
bool ReadRecord(sqlite3_stmt* st, int column, SMSAccountRecord* out) {
  const void* blob = sqlite3_column_blob(st, column);
  int n = sqlite3_column_bytes(st, column);
  if (!blob || n != SMS_ACCOUNT_RECORD_SIZE) return false;
  std::memcpy(out, blob, SMS_ACCOUNT_RECORD_SIZE);
  return true;
}

}  // namespace

extern "C" {

OXEL_EXPORT int SMSOpenUserFile(SMSUserFileHandle* handle, uint32_t access) {
  if (!handle) return 0;
  *handle = nullptr;
  {
    Store::Session session(&AccountStore());
    if (!session.db()) return 0;
  }
  auto* file = new SMSUserFile;
  file->writable = (access & SMS_GENERIC_WRITE) != 0;
  *handle = file;
  return 1;
}

OXEL_EXPORT int SMSGetRecordCount(SMSUserFileHandle handle) {
  if (!handle) return 0;
  Store::Session session(&AccountStore());
  auto st = session.Prepare("SELECT count(*) FROM sms_accounts WHERE length(record) = 522");
  if (!st || sqlite3_step(st.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int(st.get(), 0);
}

OXEL_EXPORT int SMSGetUserRecord(SMSUserFileHandle handle, int index, SMSAccountRecord* record) {
  if (!handle || !record || index < 0) return 0;
  Store::Session session(&AccountStore());
  bool next = handle->last_index >= 0 && index == handle->last_index + 1;
  auto st = next ? session.Prepare(
                       "SELECT name_key, record FROM sms_accounts WHERE length(record) = 522 "
                       "AND name_key > ?1 ORDER BY name_key LIMIT 1")
                 : session.Prepare(
                       "SELECT name_key, record FROM sms_accounts WHERE length(record) = 522 "
                       "ORDER BY name_key LIMIT 1 OFFSET ?1");
  if (!st) return 0;
  if (next) BindText(st.get(), 1, handle->last_key);
  else sqlite3_bind_int(st.get(), 1, index);
  if (sqlite3_step(st.get()) != SQLITE_ROW || !ReadRecord(st.get(), 1, record)) {
    handle->last_index = -1;
    return 0;
  }
  handle->last_index = index;
  handle->last_key = acctlib::ColumnText(st.get(), 0);
  return 1;
}

OXEL_EXPORT int SMSFindUserRecord(SMSUserFileHandle handle, const char* name, SMSAccountRecord* record) {
  if (!handle || !name || !record) return 0;
  std::string key = NameKey(name);
  if (key.empty()) return 0;
  Store::Session session(&AccountStore());
  auto st = session.Prepare("SELECT record FROM sms_accounts WHERE name_key = ?1");
  if (!st) return 0;
  BindText(st.get(), 1, key);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return 0;
  return ReadRecord(st.get(), 0, record) ? 1 : 0;
}

OXEL_EXPORT int SMSAddUser(SMSUserFileHandle handle, const SMSAccountRecord* record) {
  if (!handle || !record || !handle->writable) return 0;
  SMSAccountRecord copy;
  std::memcpy(&copy, record, sizeof copy);
  TerminateTexts(&copy);
  std::string key = acctlib::LowerAscii(copy.UserName);
  if (key.empty()) return 0;
  Store::Session session(&AccountStore());
  auto st = session.Prepare("INSERT OR REPLACE INTO sms_accounts (name_key, record) VALUES (?1, ?2)");
  if (!st) return 0;
  BindText(st.get(), 1, key);
  sqlite3_bind_blob(st.get(), 2, &copy, SMS_ACCOUNT_RECORD_SIZE, SQLITE_TRANSIENT);
  handle->last_index = -1;
  return sqlite3_step(st.get()) == SQLITE_DONE ? 1 : 0;
}

OXEL_EXPORT int SMSDeleteUser(SMSUserFileHandle handle, const char* name) {
  if (!handle || !name || !handle->writable) return 0;
  std::string key = NameKey(name);
  if (key.empty()) return 0;
  Store::Session session(&AccountStore());
  auto st = session.Prepare("DELETE FROM sms_accounts WHERE name_key = ?1");
  if (!st) return 0;
  BindText(st.get(), 1, key);
  handle->last_index = -1;
  if (sqlite3_step(st.get()) != SQLITE_DONE) return 0;
  return sqlite3_changes(session.db()) > 0 ? 1 : 0;
}

OXEL_EXPORT void SMSCloseUserFile(SMSUserFileHandle handle) { delete handle; }

}  // extern "C"
