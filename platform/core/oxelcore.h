/* The MMSC core library oxelcore (liboxelcore.so): MMSC users and aliases,
 * service-provider accounts and index files. This header holds the records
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
#else
_Static_assert(sizeof(MmscUserRecord) == MMSC_USER_RECORD_SIZE, "the MMSC user record is 512 bytes");
#endif

#endif /* OXEL_PLATFORM_CORE_OXELCORE_H */
