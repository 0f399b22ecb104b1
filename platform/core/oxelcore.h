/* The MMSC core library oxelcore (liboxelcore.so): MMSC users and aliases,
 * service-provider accounts, the MMSC's outbound routes, the MMSC's service
 * status and index files. This header holds the records
 * that cross the boundary of this library and of the SQL store library. */
#ifndef OXEL_PLATFORM_CORE_OXELCORE_H
#define OXEL_PLATFORM_CORE_OXELCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One MMSC user: exactly 512 bytes, zero-filled by writers, texts
 * NUL-terminated inside their field, integers 32-bit little-endian. Packed:
 * read and write the integers by value, never through a pointer. */
#pragma pack(push, 1)
typedef struct MmscUserRecord {
  char PhoneNumber[51];          /* the key; at most 50 characters */
  char Alias[51];                /* a name that mail and MMS can reach */
  char Password[51];
  char FullName[101];
  int32_t MessageLimitPerDay;    /* 0 = the MMSC's default */
  int32_t MessageLimitPerMonth;  /* 0 = the MMSC's default */
  char IMSI[21];                 /* digits */
  uint8_t VersionMarker;         /* MMSVersion is valid when this is 0xCE */
  uint8_t MMSVersion;
  uint8_t Reserved[227];
} MmscUserRecord;
#pragma pack(pop)

#define MMSC_USER_RECORD_SIZE 512
#define MMSC_USER_VERSION_MARKER 0xCE

/* One inbound service-provider (VASP) account, as read from the [VASP]
 * section of VASPIN/<account>/VASP.INI under the VASP configuration folder;
 * each key is named as its field. Flags are 1 or 0. Packed like the user
 * record. */
#pragma pack(push, 1)
typedef struct VASPAccountRecord {
  char AccountName[51];          /* the folder's name */
  char Password[51];
  char FullName[101];
  uint8_t AllowMM7;
  uint8_t AllowSMTP;
  uint8_t AllowMM1;
  uint8_t Reserved1;
  int32_t MessageLimitPerDay;    /* 0 = not set */
  int32_t MessageLimitPerMonth;  /* 0 = not set */
  uint8_t ForceSenderAddress;
  char SenderAddress[51];
  char AllowedAddresses[245];    /* client address patterns; empty = any */
} VASPAccountRecord;
#pragma pack(pop)

#define VASP_ACCOUNT_RECORD_SIZE 512

/* Index files: records of INDEX_RECORD_SIZE bytes, a key of up to
 * INDEX_KEY_MAX characters from byte 0, a data text from byte
 * INDEX_DATA_OFFSET (up to 255 characters); both NUL-terminated. */
#define INDEX_RECORD_SIZE 512
#define INDEX_KEY_MAX 255
#define INDEX_DATA_OFFSET 256

/* Access of the open calls. */
#define OXELCORE_READ 1
#define OXELCORE_READ_WRITE 2

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

typedef struct MmscUserFile* MmscUserFileHandle;
typedef struct IndexFile* IndexFileHandle;
typedef struct VASPOutFile* VASPOutFileHandle;

/* ---- MMSC users ------------------------------------------------------------
 * Kept in the user tables of the SQL store library (OXELDB.DB), so the
 * gateway's MMSC user pages see the same users. Results are non-zero for
 * success or found. A phone number or an alias holding "/", "\", "..", a
 * control character, or longer than its field is refused. When the
 * database cannot be read, lookups find nothing and the count is 0. */

/* The user of that number (compared exactly). */
OXEL_EXPORT int MMSCFindUserRecord(const char* phone_number, MmscUserRecord* record);
/* The number (51 bytes) an alias names, without regard to case. */
OXEL_EXPORT int MMSCFindAlias(const char* alias, char* phone_number);
/* Stores the record under its PhoneNumber, replacing a user of that number. */
OXEL_EXPORT int MMSCAddUser(const MmscUserRecord* record);
/* Makes alias name the number (replacing an alias of that name). Aliases
 * live in a table of their own and outlive MMSCDeleteUser. */
OXEL_EXPORT int MMSCAddAlias(const char* alias, const char* phone_number);
OXEL_EXPORT int MMSCDeleteUser(const char* phone_number);
OXEL_EXPORT int MMSCDeleteAlias(const char* alias);
OXEL_EXPORT int MMSCGetUserCount(void);
/* The users in ascending number order, as they were at the open. */
OXEL_EXPORT int MMSCOpenUserFile(MmscUserFileHandle* handle, uint32_t access);
OXEL_EXPORT int MMSCGetUserRecord(MmscUserFileHandle handle, int index, MmscUserRecord* record);
OXEL_EXPORT int MMSCCloseUserFile(MmscUserFileHandle handle);
/* Makes the user tables when missing; non-zero when the store is usable. */
OXEL_EXPORT int MMSCMigrateUserDB(void);

/* ---- Service-provider accounts ----------------------------------------------- */

/* The folder that holds VASPIN (a copy is kept; empty or null: the program
 * data folder). The MMSC sets it from its settings at each load. */
OXEL_EXPORT void VASPSetConfigDirectory(const char* path);
/* The account of that name (which may be a client address: such accounts
 * log in by address with an empty Password). An account exists when its
 * VASP.INI can be read and has a [VASP] section; a name that is not safe as
 * one folder name is no account. */
OXEL_EXPORT int VASPFindUserRecord(const char* account, VASPAccountRecord* record);

/* The MMSC's outbound routes: the folders of VASPOUT in the same folder as
 * VASPIN, names beginning with "." left out, in byte order of their names,
 * as they were at the open. Open with OXELCORE_READ only. A record is
 * VASP_OUT_RECORD_SIZE bytes: the route's name, NUL-terminated, then zeros;
 * the call fails past the last route. */
#define VASP_OUT_RECORD_SIZE 512
OXEL_EXPORT int VASPOutOpenUserFile(VASPOutFileHandle* handle, uint32_t access);
OXEL_EXPORT int VASPOutGetUserRecord(VASPOutFileHandle handle, int index, char* record);
OXEL_EXPORT int VASPOutCloseUserFile(VASPOutFileHandle handle);

/* ---- MMSC service status ------------------------------------------------------
 * Installed: the MMSC program (mmsc) lies beside the running program.
 * Active: the MMSC holds its instance lock (MMSC.INSTANCE in the program
 * data folder), which the kernel drops when the MMSC ends in any way, so an
 * MMSC that crashed and left its shared memory behind is not active. The
 * probe takes a shared lock without waiting and lets it go at once. */
OXEL_EXPORT int IsMMSCServiceInstalled(void);
OXEL_EXPORT int IsMMSCServiceActive(void);

/* ---- Index files -------------------------------------------------------------- */

/* Creates (or empties) the file; record_size must be 512 and key_size 255. */
OXEL_EXPORT int IndexFileCreate(const char* path, int record_size, int key_size, IndexFileHandle* handle);
OXEL_EXPORT int IndexFileOpen(const char* path, IndexFileHandle* handle, uint32_t access);
/* Adds the record under its key, replacing the record of the same key
 * (keys compared without regard to ASCII case). Safe between processes. */
OXEL_EXPORT int IndexFileInsertRecord(IndexFileHandle handle, const void* record);
OXEL_EXPORT int IndexFileFindRecord(IndexFileHandle handle, const char* key, void* record);
OXEL_EXPORT int IndexFileClose(IndexFileHandle handle);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>

static_assert(sizeof(MmscUserRecord) == MMSC_USER_RECORD_SIZE, "the MMSC user record is 512 bytes");
static_assert(offsetof(MmscUserRecord, PhoneNumber) == 0);
static_assert(offsetof(MmscUserRecord, Alias) == 51);
static_assert(offsetof(MmscUserRecord, Password) == 102);
static_assert(offsetof(MmscUserRecord, FullName) == 153);
static_assert(offsetof(MmscUserRecord, MessageLimitPerDay) == 254);
static_assert(offsetof(MmscUserRecord, MessageLimitPerMonth) == 258);
static_assert(offsetof(MmscUserRecord, IMSI) == 262);
static_assert(offsetof(MmscUserRecord, VersionMarker) == 283);
static_assert(offsetof(MmscUserRecord, MMSVersion) == 284);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the MMSC user record is little-endian");
static_assert(sizeof(VASPAccountRecord) == VASP_ACCOUNT_RECORD_SIZE, "the VASP account record is 512 bytes");
static_assert(offsetof(VASPAccountRecord, Password) == 51);
static_assert(offsetof(VASPAccountRecord, AllowMM7) == 203);
static_assert(offsetof(VASPAccountRecord, AllowSMTP) == 204);
static_assert(offsetof(VASPAccountRecord, AllowMM1) == 205);
static_assert(offsetof(VASPAccountRecord, MessageLimitPerDay) == 207);
static_assert(offsetof(VASPAccountRecord, MessageLimitPerMonth) == 211);
static_assert(offsetof(VASPAccountRecord, ForceSenderAddress) == 215);
static_assert(offsetof(VASPAccountRecord, SenderAddress) == 216);
static_assert(offsetof(VASPAccountRecord, AllowedAddresses) == 267);
#else
_Static_assert(sizeof(MmscUserRecord) == MMSC_USER_RECORD_SIZE, "the MMSC user record is 512 bytes");
_Static_assert(sizeof(VASPAccountRecord) == VASP_ACCOUNT_RECORD_SIZE, "the VASP account record is 512 bytes");
#endif

#endif /* OXEL_PLATFORM_CORE_OXELCORE_H */
