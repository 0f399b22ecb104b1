// The DNS messages of the MMSC's MX lookup (mmsc/connections/mxlookup.h):
// the query, the response read without ever reading past the datagram, and
// the name-server list forms. Pure routines over bytes and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMxHostSize = 256;
// At most this many MX records are kept from one answer.
inline constexpr int kMxRecordsMax = 10;
// One LookupMX call asks at most this many distinct servers.
inline constexpr size_t kMxVisitedMax = 1000;

struct MXRecord {
  uint16_t Preference;
  char Host[kMxHostSize];  // labels joined with "."
};

// Cuts a list value into entries: an entry ends at the next ",", or at the
// next blank when no "," follows; blanks and control characters around an
// entry are removed; empty entries are not added.
void SplitNameServerList(std::string_view value, std::vector<std::string>* servers);
// The "nameserver" entries of a resolv.conf text.
void ParseResolvConf(std::string_view text, std::vector<std::string>* servers);

// ---- The wire form ---------------------------------------------------------------

// The query: header with id, flags 0x0100 (recursion desired), one
// question; the domain as labels; QTYPE 15 (MX), QCLASS 1 (IN). False when
// the domain has an empty label or one longer than 63 characters, or is
// longer than 253 characters.
bool BuildMXQuery(uint16_t id, std::string_view domain, std::vector<uint8_t>* out);

// What one response says.
struct MXResponse {
  bool matches = false;          // the id and the question of the query
  bool name_error = false;       // QR, AA and a name error (flags & 0x8403 == 0x8403)
  uint16_t answer_count = 0;
  uint16_t authority_count = 0;
  std::vector<MXRecord> records;  // at most kMxRecordsMax, sorted by preference
  std::string cname;              // a CNAME target seen while no MX record was kept
  std::vector<std::string> referrals;  // the names in the authority records' data
};
// Parses a response to the query for domain with id.
MXResponse ParseMXResponse(std::span<const uint8_t> response, uint16_t id, std::string_view domain);

// The name at offset, following compression pointers; false when it
// reaches past the data, its pointers do not end or a label holds a NUL. *next is the offset
// after the name where it started (not where a pointer led).
bool ReadDnsName(std::span<const uint8_t> data, size_t offset, std::string* name, size_t* next);
