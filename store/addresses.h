// Address checks that both programs make on their clients and recipients:
// IPv4 address masks and mask lists, the test for an address of this
// machine, the test for a dotted IPv4 address, and the cleaning of phone
// numbers.
//
// An address mask has four parts separated by "."; each part is a decimal
// number 0 to 255 or "*" (any value). Leading spaces and trailing blanks are
// ignored. With fewer than three dots the missing trailing parts are 0, so
// the mask "10.1" means 10.1.0.0, not a prefix. More than three dots, an
// empty part, any other character or a part above 255 make the mask
// invalid, and an invalid mask matches nothing.
//
// No routine takes a lock; they work on the caller's texts only (the local
// address test asks the system for this machine's addresses).
#pragma once

#include <cstddef>
#include <cstdint>

// Longest mask read; a longer one is invalid.
inline constexpr size_t kAddressMaskMax = 249;

// Reads a mask into four parts; a wildcard part is stored as -1. Returns 1
// for a valid mask; 0 otherwise (the parts are then all -2).
int ParseAddressMask(const char* text, int parts[4]);

// 1 when the mask and the address both parse, the address has no wildcard,
// and every part of the mask is a wildcard or equals the address's part.
int AddressMatchesMask(const char* mask, const char* address);

// 1 when an address matches at least one of count masks (a null entry never
// matches).
int AddressMatchesAnyMask(const char* address, const char* const* masks, uint32_t count);

// A web client check on two mask tables: 127.0.0.1 is allowed whatever the
// allowed table holds, and is refused only by a blocked mask that names it
// exactly (no wildcard); any other address is refused when a blocked mask
// matches, else allowed when there are no allowed masks or one matches.
int IsClientAllowedByMasks(const char* address, const char* const* allowed, uint32_t allowed_count,
                           const char* const* blocked, uint32_t blocked_count);

// A mask list (an account's RestrictIPAddress and similar settings): masks
// separated by "," or ";", spaces ignored. Returns 1 when the list is empty
// (nothing but spaces), or when one of its masks matches; the list ends at
// its first empty element (two separators in a row), so a list that begins
// with a separator holds no mask and allows nobody.
int AddressInMaskList(const char* address, const char* mask_list);

// 1 for "127.0.0.1" or an IPv4 address of this machine: an address one of
// its interfaces carries, or one its host name resolves to (at most 100 of
// each are looked at). An unresolvable host name adds nothing.
int IsLocalAddress(const char* address);

// Collects this machine's IPv4 addresses (network order) as IsLocalAddress
// sees them: the interfaces' addresses, then those of the host name, at most
// 100 of each, without repeats. Returns the number written (at most max).
uint32_t GetLocalIPv4Addresses(uint32_t* out, uint32_t max);

// 1 for a dotted IPv4 address: trailing blanks and control characters are
// cut off the caller's text in place; after leading spaces only digits and
// dots may follow, exactly three dots, each part at most 255 and the first
// part not 0. Empty parts count as 0 ("1..." is accepted, "0.1.2.3" not).
int IsDottedIPv4(char* text);

// Cleans a phone number in place: a leading "+" is kept; the text from the
// last ":" on is cut off and, when suffix is given and still empty, the part
// after the ":" is copied into it (cut to suffix_size - 1), so the first
// suffix of a list wins; then every character that is not a decimal digit
// is removed, and a "+" left without digits too. "+1 (2) 3-4" gives
// "+1234"; "12:9200" gives "12" and the suffix "9200".
void CleanPhoneNumber(char* number, char* suffix, size_t suffix_size);
