// SMSC character sets: the maps for SMSCs that send DCS 0 text in the
// Telstra or the HP Roman-8 character set instead of the GSM default
// alphabet, and two small septet helpers.
//
// Each map has 384 entries: 0x000-0x07F give the SMSC's octet for a GSM
// default-alphabet code, 0x080-0x17F the GSM code for an SMSC octet (entry
// 0x080 + octet).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSmscCharsetMapSize = 384;
extern const uint8_t kTelstraCharsetMap[kSmscCharsetMapSize];
extern const uint8_t kRoman8CharsetMap[kSmscCharsetMapSize];

// In place, count octets. To the SMSC an octet of 0x80 or more (no GSM
// code) becomes 0xA8.
void GsmToTelstraCharset(uint8_t* octets, size_t count);
void TelstraCharsetToGsm(uint8_t* octets, size_t count);
void GsmToRoman8(uint8_t* octets, size_t count);
void Roman8ToGsm(uint8_t* octets, size_t count);

// 1 when the DCS is not one of the GSM 7-bit text codings.
int IsNotGsm7BitDcs(unsigned dcs);

// Lowers *count while the last septet is NUL (0).
void TrimTrailingNulSeptets(const uint8_t* septets, int* count);
