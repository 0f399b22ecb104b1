// The GSM 7-bit default alphabet: text to unpacked septets and back (from
// Windows-1252 or UTF-8), packing septets into the hex octet text that queue
// files, SMPP and modem PDUs carry and unpacking it after a user data header,
// the septet count of a text, the data coding scheme classes, and UCS-2 hex
// to UTF-8.
//
// A septet string holds one septet per byte (0 to 127) with an explicit
// count; 0 is the at sign, not a terminator. An extension character is two
// septets, the escape 0x1B and its code. Hex octet text is two upper-case hex
// digits per octet, no separators, NUL-terminated.
//
// Every routine takes the size of its output buffer and never writes past it.
#pragma once

#include <cstddef>
#include <cstdint>

// The four tables every routine here shares. "-" (0x2D) marks a character
// that has no counterpart.
struct GSMAlphabetTables {
  uint8_t GsmToCP1252[128];        // basic septet -> Windows-1252
  uint8_t ExtensionToCP1252[128];  // code after 0x1B -> Windows-1252
  uint8_t CP1252ToGsm[256];        // Windows-1252 -> basic septet (0x1B: see next table)
  uint8_t CP1252ToExtension[256];  // Windows-1252 -> code after 0x1B
};
extern const GSMAlphabetTables GSMDefaultAlphabetTable;

// Windows-1252 text to unpacked septets. *count holds the septet limit on
// entry (0 = none) and the septets written on return; the limit is tested
// before each character, so a final escape pair may take the count one past
// it (never past out_size). No terminator is written. Returns the position
// after the last septet.
uint8_t* CP1252ToGSM(const char* text, uint8_t* out, size_t out_size, int* count);

// count unpacked septets to NUL-terminated Windows-1252 text. Returns the
// position after the last septet read.
const uint8_t* GSMToCP1252(const uint8_t* septets, int count, char* out, size_t out_size);

// UTF-8 text to unpacked septets, with the limit in/count out convention of
// CP1252ToGSM. The ten GSM Greek capitals map to their septets, the euro sign
// to 0x1B 0x65, every other character above U+00FF (a surrogate pair counts
// as one character) to "-". Returns the count.
int UTF8ToGSM(const char* text, uint8_t* out, size_t out_size, int* count);

// The septets that a UTF-8 text needs: one per character, two per
// extension character (at most 16384).
int GSMSeptetCount(const char* text);

// count unpacked septets to NUL-terminated UTF-8. Returns the end of the
// output (its NUL).
char* GSMToUTF8(const uint8_t* septets, int count, char* out, size_t out_size);

// Packs septets into hex octet text. phase is the length of the user data
// header in octets (used modulo 7): the first septet starts after the fill
// bits that the header leaves. Returns the number of octets written. Septets
// that do not fit in out_size are left out whole.
int PackGsm7Hex(const uint8_t* septets, int count, char* out, size_t out_size, int phase);

// Hex octet text (the part after the header) to unpacked septets; phase as
// for packing, the fill bits of the first octet are dropped. *count holds the
// limit on entry (0 = as many as out_size allows) and the septets written on
// return; the output is NUL-terminated and needs the limit plus two bytes.
// Seven zero spare bits at the end would read as a trailing at sign: such a
// septet is dropped, unless the caller's limit is exactly the count read (the
// caller knows the septet count, so the at sign is real).
// Returns the count, or -1 when the text has an odd number of hex digits or
// a character that is not a hex digit (the septets of the well-formed octets
// before it are still written and counted in *count).
int UnpackGsm7Hex(const char* hex, uint8_t* out, size_t out_size, int* count, int phase);

// Unpack at most 8192 septets and convert them to Windows-1252 or UTF-8.
// hex and out may be the same buffer. Return 1, or 0 for malformed hex (the
// text of the well-formed part is still written).
int UnpackGsm7HexToCP1252(const char* hex, char* out, size_t out_size, int phase);
int UnpackGsm7HexToUTF8(const char* hex, char* out, size_t out_size, int phase);

// Data coding scheme classes: 1 when the DCS byte means GSM 7-bit text
// (respectively UCS-2 text), else 0.
int IsGSM7BitDCS(unsigned dcs);
int IsUCS2DCS(unsigned dcs);

// Hex-coded UCS-2 (four hex digits per unit, big-endian) to NUL-terminated
// UTF-8; a surrogate pair becomes its one character. At most 8191 units are
// read; a unit 0 ends the text. hex and out may be the same buffer. Returns
// 1, or 0 when the text is not a whole number of four-digit units of hex
// digits (the units before the fault are still converted).
int UCS2HexToUTF8(const char* hex, char* out, size_t out_size);

// Two characters as one octet, high digit first; a non-hex character counts
// as 0 and is passed, a NUL counts as 0 and is not passed.
uint8_t ReadHexByte(const char** position);

// The SMPP library's copy of these routines writes a space into seven spare
// bits at the end of packed text (peers that count octets would otherwise
// read a trailing at sign); it turns this on when it loads. Off by default.
void SetGsm7SpareBitsAsSpace(bool on);
bool Gsm7SpareBitsAsSpace();
