/*
 * Adapts the header fields of an MMS PDU in place to a given MMS version: it walks them in order,
 * removes those the version does not have if asked to, and then sets the version field. The walk
 * ends at the content type or at the first field whose end cannot be found; what follows may move
 * forward but is not examined.
 */
#include "mmsc/delivery/versionstrip.h"

#include <cstring>

#include "gateway/encoders/wspvalues.h"

namespace {

constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kMmsVersion = 0x8D;

// The fields of an m-retrieve-conf.
bool InRetrieveConf(uint8_t field) {
  switch (field) {
    case 0x82: case 0x84: case 0x85: case 0x86: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D:
    case 0x8F: case 0x90: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9A: case 0x9C: case 0x9D:
    case 0x9E: case 0x9F: case 0xA0: case 0xA1: case 0xA3: case 0xA4: case 0xB1: case 0xB7: case 0xB8:
    case 0xB9: case 0xBA: case 0xBB: case 0xBD:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* MmsVersionName(uint8_t version) {
  switch (version) {
    case 0x93: return "1.3";
    case 0x92: return "1.2";
    case 0x91: return "1.1";
    default: return "1.0";
  }
}

bool MmsFieldKeptForVersion(uint8_t field, uint8_t version) {
  if (!InRetrieveConf(field) || field > 0xBF) return false;
  // The limits grow with the version: 0x9E is dropped for 0x90 (limit 0x98) but kept for 0x91
  // (limit 0xA1). A version not listed here keeps the whole set.
  if (version == 0x90 && field > 0x98) return false;
  if (version == 0x91 && field > 0xA1) return false;
  if (version == 0x92 && field > 0xB3) return false;
  return true;
}

VersionStripResult StripMmsFieldsForVersion(uint8_t* block, size_t* length, uint8_t version, bool strip) {
  VersionStripResult result;
  if (!block || !length) return result;
  uint8_t* p = block;
  uint8_t* version_value = nullptr;
  for (;;) {
    // Computed anew in each round, because a removal shortens the block.
    uint8_t* end = block + *length;
    if (p >= end || *p == kContentType) break;
    // The first call passes the field name, the second its value.
    const uint8_t* value = WspElementEnd(p, end);
    if (!value || value >= end) break;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) break;
    const uint8_t field = *p;
    const size_t size = static_cast<size_t>(next - p);
    if (strip && (field & 0x80) && !MmsFieldKeptForVersion(field, version)) {
      std::memmove(p, next, static_cast<size_t>(end - next));
      *length -= size;
      result.RemovedOctets += size;
      continue;  // the next field now starts here
    }
    // The pointer stays valid, because later removals only move octets behind this field.
    if (field == kMmsVersion) version_value = const_cast<uint8_t*>(value);
    p += size;
  }
  // Both the old and the new octet must have the top bit set, the one-octet short form, so the
  // replacement never changes the length.
  if (version_value && (*version_value & 0x80) && (version & 0x80)) {
    *version_value = version;
    result.VersionSet = true;
  }
  return result;
}
