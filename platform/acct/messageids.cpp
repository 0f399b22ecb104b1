// The SMSC message-id store, which maps the id an SMSC gave a submitted
// message back to the gateway's own id when its receipt comes in, and the
// store of MMS notifications already received. Both grow with the traffic,
// so entries older than kRetentionMs are purged: a receipt or a repeated
// notification comes within days, never a month later.

#include <string>

#include "platform/acct/acct_store.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"

namespace {

using acctlib::BindText;
using acctlib::ColumnText;
using acctlib::CutText;
using acctlib::IdStore;
using acctlib::Store;

// Thirty days are 2,592,000,000 ms, more than a 32-bit int holds, so the product needs the LL.
constexpr int64_t kRetentionMs = 30LL * 24 * 3600 * 1000;

// Adding and looking up must both build the key here, or a long or mixed-case link name would not
// find its own rows. A null link gives the empty key.
std::string LinkKey(const char* link) { return acctlib::LowerAscii(CutText(link, SMSC_LINK_NAME_MAX)); }

// Deletes what has been kept long enough; runs at most once an hour per
// process.
void PurgeWhenDue(Store::Session& session, int64_t now_ms) {
  if (!session.PurgeDue(now_ms)) return;
  int64_t cutoff = now_ms - kRetentionMs;
  // The rows are picked by rowid in a subquery, since a plain SQLite DELETE takes no LIMIT unless
  // built for it. Both tables must therefore keep their rowid and cannot become WITHOUT ROWID like
  // sms_accounts.
  sqlstore::DeleteInBatches(session,
                            "DELETE FROM smsc_message_ids WHERE rowid IN (SELECT rowid FROM "
                            "smsc_message_ids WHERE added_ms < ?1 LIMIT ?2)",
                            cutoff);
  sqlstore::DeleteInBatches(session,
                            "DELETE FROM mms_notifications WHERE rowid IN (SELECT rowid FROM "
                            "mms_notifications WHERE added_ms < ?1 LIMIT ?2)",
                            cutoff);
}

// A copy of one row, so the statement and session of LookUp are gone before the callers fill their
// buffers.
struct IdEntry {
  std::string gateway_id;
  std::string account;
  std::string sender;
  std::string recipient;
  int64_t added_ms = 0;
};

// Finds the row of a link and SMSC id. False means no id, no row or a database failure alike, and
// entry is then untouched. Age is not checked: a row past its retention is still found until a
// purge deletes it.
bool LookUp(const char* link, const char* smsc_id, IdEntry* entry) {
  // Cut to the same length as in SMSCMessageIdAdd, so an overlong id still matches its stored
  // form. Unlike the link, the id keeps its case.
  std::string id = CutText(smsc_id, SMSC_MESSAGE_ID_MAX);
  if (id.empty()) return false;
  Store::Session session(&IdStore());
  auto st = session.Prepare(
      "SELECT gateway_id, account, sender, recipient, added_ms FROM smsc_message_ids "
      "WHERE link_key = ?1 AND smsc_id = ?2");
  if (!st) return false;
  BindText(st.get(), 1, LinkKey(link));
  BindText(st.get(), 2, id);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return false;
  entry->gateway_id = ColumnText(st.get(), 0);
  entry->account = ColumnText(st.get(), 1);
  entry->sender = ColumnText(st.get(), 2);
  entry->recipient = ColumnText(st.get(), 3);
  entry->added_ms = sqlite3_column_int64(st.get(), 4);
  return true;
}

}  // namespace

extern "C" {

// Link and id form the primary key, so adding the same pair again replaces the old row and
// restarts its retention.
OXEL_EXPORT int SMSCMessageIdAdd(const char* link, const char* smsc_id, const char* gateway_id,
                                 const char* account, const char* sender, const char* recipient) {
  std::string id = CutText(smsc_id, SMSC_MESSAGE_ID_MAX);
  if (id.empty()) return 0;
  int64_t now = ClockNowMs();
  Store::Session session(&IdStore());
  // Checked before the purge, which already works on this session.
  if (!session.db()) return 0;
  PurgeWhenDue(session, now);
  auto st = session.Prepare(
      "INSERT OR REPLACE INTO smsc_message_ids "
      "(link_key, smsc_id, gateway_id, account, sender, recipient, added_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return 0;
  BindText(st.get(), 1, LinkKey(link));
  BindText(st.get(), 2, id);
  // Each text is cut to one less than its buffer size, so the getters can return it whole with its
  // NUL.
  BindText(st.get(), 3, CutText(gateway_id, SMSC_GATEWAY_ID_SIZE - 1));
  BindText(st.get(), 4, CutText(account, SMSC_ACCOUNT_SIZE - 1));
  BindText(st.get(), 5, CutText(sender, SMSC_ADDRESS_SIZE - 1));
  BindText(st.get(), 6, CutText(recipient, SMSC_ADDRESS_SIZE - 1));
  sqlite3_bind_int64(st.get(), 7, now);
  return sqlite3_step(st.get()) == SQLITE_DONE ? 1 : 0;
}

// An empty stored sender or recipient leaves the caller's buffer as it was, while gateway_id and
// account are overwritten even with an empty text. A caller may thus fill in its own addresses
// beforehand.
OXEL_EXPORT int SMSCMessageIdGet(const char* link, const char* key, char* gateway_id, char* account,
                                 char* sender, char* recipient) {
  IdEntry e;
  if (!LookUp(link, key, &e)) return 0;
  acctlib::CopyOut(gateway_id, SMSC_GATEWAY_ID_SIZE, e.gateway_id);
  acctlib::CopyOut(account, SMSC_ACCOUNT_SIZE, e.account);
  if (!e.sender.empty()) acctlib::CopyOut(sender, SMSC_ADDRESS_SIZE, e.sender);
  if (!e.recipient.empty()) acctlib::CopyOut(recipient, SMSC_ADDRESS_SIZE, e.recipient);
  return 1;
}

// Unlike SMSCMessageIdGet, this clears sender and recipient when the stored text is empty: a
// buffer holding 123 comes back empty here but keeps 123 there.
OXEL_EXPORT int SMSCMessageIdGet2(const char* link, const char* smsc_id, char* gateway_id,
                                  char* account, char* sender, char* recipient,
                                  SMSCSubmitTime* submit_time) {
  IdEntry e;
  if (!LookUp(link, smsc_id, &e)) return 0;
  acctlib::CopyOut(gateway_id, SMSC_GATEWAY_ID_SIZE, e.gateway_id);
  acctlib::CopyOut(account, SMSC_ACCOUNT_SIZE, e.account);
  acctlib::CopyOut(sender, SMSC_ADDRESS_SIZE, e.sender);
  acctlib::CopyOut(recipient, SMSC_ADDRESS_SIZE, e.recipient);
  // The time is when the row was last added by this machine's clock, turned into local time; the
  // SMSC supplies none of it. A null pointer skips it.
  if (submit_time) {
    LocalTime t = ToLocalTime(e.added_ms);
    submit_time->Year = t.Year;
    submit_time->Month = t.Month;
    submit_time->DayOfWeek = t.DayOfWeek;
    submit_time->Day = t.Day;
    submit_time->Hour = t.Hour;
    submit_time->Minute = t.Minute;
    submit_time->Second = t.Second;
    submit_time->Milliseconds = t.Milliseconds;
  }
  return 1;
}

// Returns 0 both for an unknown notification and when the database cannot be read, so a caller
// cannot tell the two apart. It only reads and does not extend the retention.
OXEL_EXPORT int MMSNotificationExist(const char* link, const char* location) {
  std::string loc = CutText(location, MMS_LOCATION_MAX);
  if (loc.empty()) return 0;
  Store::Session session(&IdStore());
  auto st = session.Prepare(
      "SELECT added_ms FROM mms_notifications WHERE link_key = ?1 AND location = ?2");
  if (!st) return 0;
  BindText(st.get(), 1, LinkKey(link));
  BindText(st.get(), 2, loc);
  if (sqlite3_step(st.get()) != SQLITE_ROW) return 0;
  // Until the next purge an expired entry is still in the table.
  return sqlite3_column_int64(st.get(), 0) >= ClockNowMs() - kRetentionMs ? 1 : 0;
}

// Adding a known location again renews added_ms, so the thirty days count from the latest
// notification. Locations that agree up to MMS_LOCATION_MAX bytes share one row.
OXEL_EXPORT int MMSNotificationAdd(const char* link, const char* location) {
  std::string loc = CutText(location, MMS_LOCATION_MAX);
  if (loc.empty()) return 0;
  int64_t now = ClockNowMs();
  Store::Session session(&IdStore());
  if (!session.db()) return 0;
  PurgeWhenDue(session, now);
  auto st = session.Prepare(
      "INSERT OR REPLACE INTO mms_notifications (link_key, location, added_ms) VALUES (?1, ?2, ?3)");
  if (!st) return 0;
  BindText(st.get(), 1, LinkKey(link));
  BindText(st.get(), 2, loc);
  sqlite3_bind_int64(st.get(), 3, now);
  return sqlite3_step(st.get()) == SQLITE_DONE ? 1 : 0;
}

}  // extern "C"
