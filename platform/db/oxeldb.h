/* The SQL store library oxeldb (liboxeldb.so), bound by name by the gateway
 * and the MMSC: the MMSC user list, the maps between MMS message ids (local
 * id to sender and source account, remote id to local id), short links, and
 * the SMSC message ids (the account library's store, reached through here).
 *
 * One SQLite database, OXELDB.DB in the data folder (WAL mode), shared by
 * both programs; every value is bound, never built into SQL. Calls may come
 * from any thread and fill caller buffers of the sizes given here. Results
 * are non-zero for success or found unless said otherwise. Null texts count
 * as empty. A text longer than a store keeps is refused when added (never
 * cut), so an output buffer of the stated size always holds what comes back.
 */
#ifndef OXEL_PLATFORM_DB_OXELDB_H
#define OXEL_PLATFORM_DB_OXELDB_H

#include <stdint.h>

#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers for message ids, addresses and accounts: values of up to 255
 * characters are kept. */
#define OXELDB_TEXT_SIZE 256
/* Buffers for short link targets: up to 1023 characters are kept. */
#define OXELDB_TARGET_SIZE 1024
/* Buffers for a phone number: the record's field. */
#define OXELDB_PHONE_NUMBER_SIZE 51
/* Map entries and short links are kept this many days after they were
 * added. */
#define OXELDB_RETENTION_DAYS 30

typedef struct MmscUserList* MmscUserListHandle;

/* ---- SMSC message ids ----------------------------------------------------- */

/* The contract and the store of SMSCMessageIdAdd and SMSCMessageIdGet2 of the
 * account library: one store, whichever way an id was recorded. */
OXEL_EXPORT int sqlSMSCMessageIdAdd(const char* link, const char* smsc_id, const char* gateway_id,
                                    const char* account, const char* sender, const char* recipient);
OXEL_EXPORT int sqlSMSCMessageIdGet2(const char* link, const char* smsc_id, char* gateway_id,
                                     char* account, char* sender, char* recipient,
                                     SMSCSubmitTime* submit_time);
/* Closes this library's database connections (at shutdown); the next call
 * opens them again. */
OXEL_EXPORT void sqlSMSCMessageIdCloseAll(void);

/* ---- MMSC users -------------------------------------------------------------- */

/* Makes the user tables of the current layout when missing; 1 when the
 * database is usable. */
OXEL_EXPORT int sqlMMSCMigrateUserDB(void);
/* The user of that phone number (compared exactly). */
OXEL_EXPORT int sqlMMSCFindUserRecord(const char* phone_number, MmscUserRecord* record);
/* The phone number (OXELDB_PHONE_NUMBER_SIZE) an alias names, without
 * regard to case: from the alias table, else the user whose record carries
 * that alias (the lowest number when several share it). */
OXEL_EXPORT int sqlMMSCFindAlias(const char* alias, char* phone_number);
/* Aliases of their own (the table the MMSC's user library keeps): an alias
 * names a phone number, compared without regard to case, and stays when the
 * user of that number is deleted. FindAlias looks here first. AddAlias
 * replaces an alias of the same name; DeleteAlias is non-zero when there
 * was one. */
OXEL_EXPORT int sqlMMSCAddAlias(const char* alias, const char* phone_number);
OXEL_EXPORT int sqlMMSCDeleteAlias(const char* alias);
/* The number of users; 0 when the database cannot be read. */
OXEL_EXPORT int sqlMMSCGetUserCount(void);
/* The users in ascending phone number order, as they were when the list was
 * opened: open, read by index from 0, close. Open returns null when the
 * database cannot be read. GetUserRecord is non-zero while the index exists
 * (and its user was not deleted since the list was opened). */
OXEL_EXPORT MmscUserListHandle sqlMMSCOpenUserDB(void);
OXEL_EXPORT int sqlMMSCGetUserRecord(MmscUserListHandle list, int index, MmscUserRecord* record);
OXEL_EXPORT void sqlMMSCCloseUserDB(MmscUserListHandle list);
/* The index of the user in that order, or -1 when there is no such user. */
OXEL_EXPORT int sqlMMSCFindUserRecordNumber(const char* phone_number);
/* Adds a user under the record's PhoneNumber; 0 when the number is taken or
 * empty. Each text is cut to its field. */
OXEL_EXPORT int sqlMMSCAddUser(const MmscUserRecord* record);
/* Stores the record under its PhoneNumber, replacing a user of that number. */
OXEL_EXPORT int sqlMMSCAddOrModifyUser(const MmscUserRecord* record);
/* Removes the user of that number; non-zero when there was one. */
OXEL_EXPORT int sqlMMSCDeleteUser(const char* phone_number);

/* ---- MMS message ids ------------------------------------------------------- */

/* Remembers, for a message id of this MMSC, the message's sender and the
 * account it came from (a service provider's, or empty), replacing an older
 * entry of that id. */
OXEL_EXPORT int sqlMMSLocalIDAdd(const char* message_id, const char* sender, const char* source_account);
/* The sender and the source account of a local message id, each
 * OXELDB_TEXT_SIZE. Nothing is written when the id is unknown. */
OXEL_EXPORT int sqlMMSLocalIDGet(const char* message_id, char* sender, char* source_account);
/* Remembers the local message id that a peer's (remote) message id stands
 * for, replacing an older entry of that remote id. */
OXEL_EXPORT int sqlMMSRemoteIDAdd(const char* remote_id, const char* local_id);
/* The local id (OXELDB_TEXT_SIZE) of a remote id. local_id may be the very
 * buffer that holds remote_id. Nothing is written when the id is unknown. */
OXEL_EXPORT int sqlMMSRemoteIDGet(const char* remote_id, char* local_id);

/* ---- Short links ------------------------------------------------------------ */

/* Stores a short id (up to 255 characters) and its target; 0 when the id is
 * taken, so two makers of the same id never overwrite each other. */
OXEL_EXPORT int sqlShortURLAdd(const char* id, const char* target);
/* The target (OXELDB_TARGET_SIZE) of a short id. target may be the very
 * buffer that holds id. Nothing is written when the id is unknown or
 * expired. */
OXEL_EXPORT int sqlShortURLGet(const char* id, char* target);
/* Drops expired short links (and expired message id maps). Returns 1 when
 * the database could be cleaned. */
OXEL_EXPORT int sqlShortURLCleanUp(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* OXEL_PLATFORM_DB_OXELDB_H */
