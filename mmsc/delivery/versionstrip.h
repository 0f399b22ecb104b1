// A stored MMS made fit for the phone that fetches it: the header fields an
// m-retrieve-conf may not carry, or that the phone's MMS version does not
// know, are taken out, and the version field says the phone's version.
// Pure routines over the first block of the stored PDU.
#pragma once

#include <cstddef>
#include <cstdint>

// "1.3" for 0x93, "1.2" for 0x92, "1.1" for 0x91, "1.0" for any other octet.
const char* MmsVersionName(uint8_t version);

// True when a binary header field (octet with the high bit set) stays in a
// message sent to a phone of the version octet: a field of an m-retrieve-conf
// that the version knows (1.0 up to 0x98, 1.1 up to 0xA1, 1.2 up to 0xB3,
// every later version the whole set).
bool MmsFieldKeptForVersion(uint8_t field, uint8_t version);

struct VersionStripResult {
  size_t RemovedOctets = 0;  // the block shrank by these
  bool VersionSet = false;   // the version field now holds the phone's octet
};

// Walks the header fields of block[0..*length) up to, not including,
// Content-Type (0x84). With strip, removes each binary field that
// MmsFieldKeptForVersion refuses (fields named in text stay), moving the rest
// of the block down and making *length smaller. Then, when the phone's
// octet has the high bit set, a short-integer X-Mms-MMS-Version (0x8D) takes
// it. A field that runs past the block ends the walk: nothing past *length
// is read or moved.
VersionStripResult StripMmsFieldsForVersion(uint8_t* block, size_t* length, uint8_t version, bool strip);
