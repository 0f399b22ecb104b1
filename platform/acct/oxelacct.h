/* The account library oxelacct (liboxelacct.so): the two configuration files,
 * the standard folders, the SMS account database, the SMSC message-id store,
 * the store of MMS notifications already seen, and named interface events.
 * Linked by the gateway, the MMSC and the SMPP library. Every call runs on the
 * caller's thread, may come from any thread, and fills caller buffers.
 *
 * The stores live in one SQLite database, OXELACCT.DB in the data folder
 * (WAL mode, so readers never wait for writers and several processes share
 * it). The data folder is the one the program set (SetDataDirectory exports
 * it as OXEL_DATA); without it, ./data.
 */
#ifndef OXEL_PLATFORM_ACCT_OXELACCT_H
#define OXEL_PLATFORM_ACCT_OXELACCT_H

#include <stddef.h>
#include <stdint.h>

#define OXEL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records and sizes ---------------------------------------------------- */

/* One SMS account: exactly 522 bytes, texts NUL-terminated inside their
 * field, integers 32-bit little-endian, reserved bytes never interpreted.
 * The record is packed, so its integers lie unaligned: read and write them by
 * value (int32_t n = r.MessageLimitPerDay), never through a pointer or a
 * reference (which includes std::min and test macros). */
#pragma pack(push, 1)
typedef struct SMSAccountRecord {
  char UserName[51];            /* the key; at most 50 characters */
  char Password[51];            /* plain text: HTTP link templates need it */
  char FullName[101];
  uint8_t WebLoginDisabled;     /* non-zero: web logins refused */
  uint8_t EnableSmppLogin;      /* non-zero: may bind to the SMPP server */
  uint8_t EnableSmtpLogin;      /* non-zero: MMSC mailbox account */
  int32_t MessageLimitPerDay;   /* 0 = the default */
  int32_t MessageLimitPerMonth; /* 0 = the default */
  uint8_t Reserved1[11];
  char RestrictIPAddress[51];   /* address mask list; empty = any */
  char ForcedSenderAddress[21]; /* empty = none */
  uint8_t Reserved2[112];
  char ThrottleSpeed[10];       /* "N", "N/S" or "N/S/C"; empty = none */
  uint8_t WebOptions;           /* SMSWebOptions */
  uint8_t Reserved3[102];
} SMSAccountRecord;
#pragma pack(pop)

#define SMS_ACCOUNT_RECORD_SIZE 522

/* Values of SMSAccountRecord.WebOptions. */
enum SMSWebOptions {
  WebOptionsNotSet = 0x00,
  WebOptionsAdvanced = 0xB0,
  WebOptionsTextOnly = 0xB1,
  WebOptionsSMSMMS = 0xB2,
  WebOptionsSMSWAPMM = 0xB3,
  WebOptionsSMSMMSWAPMM = 0xB4
};

/* Size of every folder buffer; paths longer than this minus one are not
 * handed out. */
#define OXELACCT_PATH_SIZE 260

/* Access flags of SMSOpenUserFile. */
#define SMS_GENERIC_READ 0x80000000u
#define SMS_GENERIC_WRITE 0x40000000u

/* Sizes of the buffers that SMSCMessageIdGet and SMSCMessageIdGet2 fill. The
 * store keeps each text cut to its size minus one, so an output never needs
 * more. */
#define SMSC_GATEWAY_ID_SIZE 250  /* gateway message id */
#define SMSC_ACCOUNT_SIZE 100     /* submitting account */
#define SMSC_ADDRESS_SIZE 150     /* sender, recipient */
/* Longest SMSC message id (lookup key) and link name kept; longer ones are
 * cut the same way when stored and when looked up. */
#define SMSC_MESSAGE_ID_MAX 249
#define SMSC_LINK_NAME_MAX 499
/* Longest MMS content location kept. */
#define MMS_LOCATION_MAX 1023

/* Local time of a submission, broken down. */
typedef struct SMSCSubmitTime {
  uint16_t Year;
  uint16_t Month;
  uint16_t DayOfWeek; /* 0 = Sunday */
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;
} SMSCSubmitTime;

typedef struct SMSUserFile* SMSUserFileHandle;
typedef struct InterfaceEvent* InterfaceEventHandle;

/* ---- Configuration files -------------------------------------------------- */

/* Point the SMSGW.INI and MMSC.INI access at a file. Until set (or after a
 * null or empty path) the file of that name in the data folder is used. */
OXEL_EXPORT void SMSIniSetFilename(const char* path);
OXEL_EXPORT void MMSCIniSetFilename(const char* path);
/* The path those reads use now (a buffer of OXELACCT_PATH_SIZE bytes), for
 * readers that take a whole file at once. Returns 1; 0 with an empty buffer
 * when no data folder is set or the path does not fit. */
OXEL_EXPORT int SMSIniGetFilename(char* buffer);
OXEL_EXPORT int MMSCIniGetFilename(char* buffer);
OXEL_EXPORT int SharedVolumeIniGetFilename(char* buffer);

/* The key's value (blanks and one pair of quotes around it removed), or def
 * when the key or the file is missing; cut to size - 1 characters and always
 * terminated. A null section lists the section names, a null key the keys of
 * the section, each NUL-terminated with one more NUL at the end. Returns the
 * length written. */
OXEL_EXPORT uint32_t SMSIniGetProfileString(const char* section, const char* key, const char* def,
                                            char* buffer, uint32_t size);
OXEL_EXPORT uint32_t MMSCIniGetProfileString(const char* section, const char* key, const char* def,
                                             char* buffer, uint32_t size);
/* The same on SHAREDVOLUME.INI in the program folder: the settings of this
 * machine when several machines share one data folder ([SharedVolume]
 * MessageIDPrefix keeps their queue file names apart). */
OXEL_EXPORT uint32_t SharedVolumeIniGetProfileString(const char* section, const char* key,
                                                     const char* def, char* buffer, uint32_t size);

/* ---- Folders -------------------------------------------------------------- */

/* Each fills a buffer of OXELACCT_PATH_SIZE bytes with an absolute folder
 * path ending in "/", creating the folder when missing. Returns 1; 0 with an
 * empty buffer when the path does not fit or the folder cannot be made.
 *   program data, private data: the data folder;
 *   real program: the folder of the running program;
 *   log, debug log: LOGS in the data folder;
 *   MMSC log, MMSC debug log: MMSCLOGS in the data folder. */
OXEL_EXPORT int GetProgramDataDirectory(char* buffer);
OXEL_EXPORT int GetPrivateDataDirectory(char* buffer);
OXEL_EXPORT int GetRealProgramDirectory(char* buffer);
OXEL_EXPORT int GetLogDirectory(char* buffer);
OXEL_EXPORT int GetDebugLogDirectory(char* buffer);
OXEL_EXPORT int GetMMSCLogDirectory(char* buffer);
OXEL_EXPORT int GetMMSCDebugLogDirectory(char* buffer);

/* ---- SMS account database -------------------------------------------------- */

/* Opens the account database with SMS_GENERIC_READ, optionally with
 * SMS_GENERIC_WRITE. Returns non-zero with *handle set when open. Open, do one
 * thing, close. */
OXEL_EXPORT int SMSOpenUserFile(SMSUserFileHandle* handle, uint32_t access);
/* The number of accounts; 0 on error. */
OXEL_EXPORT int SMSGetRecordCount(SMSUserFileHandle handle);
/* The account at index (from 0) in ascending order of the name without
 * regard to case. Returns non-zero while such an account exists. */
OXEL_EXPORT int SMSGetUserRecord(SMSUserFileHandle handle, int index, SMSAccountRecord* record);
/* The account of that name, without regard to case (a name longer than 50
 * characters is looked up by its first 50). Returns non-zero when found. */
OXEL_EXPORT int SMSFindUserRecord(SMSUserFileHandle handle, const char* name,
                                  SMSAccountRecord* record);
/* Stores the record under its UserName, replacing an account of that name
 * (without regard to case). Each text is cut to its field. Needs write
 * access; an empty name is refused. Returns non-zero when stored. */
OXEL_EXPORT int SMSAddUser(SMSUserFileHandle handle, const SMSAccountRecord* record);
/* Deletes the account of that name. Returns non-zero when one was deleted. */
OXEL_EXPORT int SMSDeleteUser(SMSUserFileHandle handle, const char* name);
OXEL_EXPORT void SMSCloseUserFile(SMSUserFileHandle handle);

/* ---- SMSC message-id store ----------------------------------------------- */

/* Remembers, for the link (or interface word such as "HTTP") and the SMSC's
 * message id, the gateway message id, the submitting account and the
 * message's sender and recipient, so that a later receipt finds them. A newer
 * entry under the same link and id replaces the older one. Entries are kept
 * for 30 days. Null texts count as empty; an empty id is refused. Returns
 * non-zero when stored. */
OXEL_EXPORT int SMSCMessageIdAdd(const char* link, const char* smsc_id, const char* gateway_id,
                                 const char* account, const char* sender, const char* recipient);
/* Looks up link and key (link without regard to case, key exactly). Found:
 * gateway_id (SMSC_GATEWAY_ID_SIZE) and account (SMSC_ACCOUNT_SIZE) receive
 * the stored values; sender and recipient (SMSC_ADDRESS_SIZE, in and out) are
 * replaced by the stored sender and recipient when those are not empty and
 * otherwise keep what the caller put there. Not found: nothing is written.
 * Returns non-zero when found. Null outputs are skipped. */
OXEL_EXPORT int SMSCMessageIdGet(const char* link, const char* key, char* gateway_id, char* account,
                                 char* sender, char* recipient);
/* As SMSCMessageIdGet, but every output is written on success (empty when
 * nothing was stored): sender is the submitted message's sender, recipient
 * its recipient, submit_time (may be null) the local time of the entry. */
OXEL_EXPORT int SMSCMessageIdGet2(const char* link, const char* smsc_id, char* gateway_id,
                                  char* account, char* sender, char* recipient,
                                  SMSCSubmitTime* submit_time);

/* ---- MMS notifications already seen -------------------------------------- */

/* Non-zero when the link and content location were added before (within
 * the last 30 days). */
OXEL_EXPORT int MMSNotificationExist(const char* link, const char* location);
/* Remembers the link and content location. Returns non-zero when stored. */
OXEL_EXPORT int MMSNotificationAdd(const char* link, const char* location);

/* ---- Named interface events ------------------------------------------------ */

/* An auto-reset event named by an interface word ("SmppSubmitAsync",
 * "SmppReceiveAsync") and a link name. Create gives the event of that name,
 * making it when no one in this process has it; Open only finds one that
 * exists in this process. Both return null on failure; each handle is closed
 * with CloseEventForInterface. */
OXEL_EXPORT InterfaceEventHandle CreateEventForInterface(const char* word, const char* link);
OXEL_EXPORT InterfaceEventHandle OpenEventForInterface(const char* word, const char* link);
/* Signals the event: in this process when it exists here, otherwise through
 * a marker file in the data folder that a waiter in another process picks
 * up. Returns non-zero on success. */
OXEL_EXPORT int SetEventForInterface(const char* word, const char* link);
/* Waits at most timeout_ms for the event; a signal wakes one waiter and is
 * consumed. Returns 1 when signalled, 0 on time-out or a null handle. */
OXEL_EXPORT int WaitEventForInterface(InterfaceEventHandle event, uint32_t timeout_ms);
OXEL_EXPORT void CloseEventForInterface(InterfaceEventHandle event);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>

static_assert(sizeof(SMSAccountRecord) == SMS_ACCOUNT_RECORD_SIZE, "account record is 522 bytes");
static_assert(offsetof(SMSAccountRecord, UserName) == 0);
static_assert(offsetof(SMSAccountRecord, Password) == 51);
static_assert(offsetof(SMSAccountRecord, FullName) == 102);
static_assert(offsetof(SMSAccountRecord, WebLoginDisabled) == 203);
static_assert(offsetof(SMSAccountRecord, EnableSmppLogin) == 204);
static_assert(offsetof(SMSAccountRecord, EnableSmtpLogin) == 205);
static_assert(offsetof(SMSAccountRecord, MessageLimitPerDay) == 206);
static_assert(offsetof(SMSAccountRecord, MessageLimitPerMonth) == 210);
static_assert(offsetof(SMSAccountRecord, Reserved1) == 214);
static_assert(offsetof(SMSAccountRecord, RestrictIPAddress) == 225);
static_assert(offsetof(SMSAccountRecord, ForcedSenderAddress) == 276);
static_assert(offsetof(SMSAccountRecord, Reserved2) == 297);
static_assert(offsetof(SMSAccountRecord, ThrottleSpeed) == 409);
static_assert(offsetof(SMSAccountRecord, WebOptions) == 419);
static_assert(offsetof(SMSAccountRecord, Reserved3) == 420);
// The integers are stored as they lie in memory, which is little-endian only
// on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the account record is little-endian");
#else
_Static_assert(sizeof(SMSAccountRecord) == SMS_ACCOUNT_RECORD_SIZE, "account record is 522 bytes");
#endif

#endif /* OXEL_PLATFORM_ACCT_OXELACCT_H */
