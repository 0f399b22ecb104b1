// The pure parts of what the status pages read: day counter bytes and their
// sums, the names of the SMPP client markers and the sessions per account,
// and text made fit for the XML document. No file, clock or setting is
// touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A day counter file: 366 unsigned 32-bit little-endian counters (1464
// bytes), one per day of the year.
inline constexpr int kStatusCounterSlots = 366;
inline constexpr size_t kStatusCounterFileSize = 1464;

// The counters of a file's bytes: those the bytes supply (a short file ends
// within a counter: its missing high bytes are 0), zeros for the rest; bytes
// past 1464 are not read.
void DecodeDayCounterBytes(const uint8_t* bytes, size_t length, uint32_t counters[kStatusCounterSlots]);

struct CounterSums {
  uint32_t Today = 0;
  uint32_t Last7Days = 0;   // today and the 6 days before it
  uint32_t Last30Days = 0;  // today and the 29 days before it
  CounterSums& operator+=(const CounterSums& other);
};

// The sums for today's slot of this year's counters; days before January 1
// come from last year's counters, back from last_year_last_slot (364, or 365
// in a year divisible by 4). A slot outside the file gives zeros.
CounterSums SumDayCounters(const uint32_t this_year[kStatusCounterSlots],
                           const uint32_t last_year[kStatusCounterSlots], int today_slot, int last_year_last_slot);

// One marker file name: address-port-type-account.FLG.
struct SmppClientMarker {
  std::string Address;
  unsigned Port = 0;
  char Type = 0;  // 'S', 'R' or 'T'
  std::string Account;
};
// Splits a marker file name; false when it has not that form (an empty part,
// a port that is not a number below 65536, a type other than S, R and T, no
// ".FLG" at the end). The account may hold "-".
bool ParseSmppClientMarkerName(const char* name, SmppClientMarker* out);

// One entry per account, in the order first met, with its session count; at
// most max_accounts entries.
struct SmppAccountSessions {
  std::string Account;
  uint32_t Sessions = 0;
};
inline constexpr size_t kSmppClientAccountsMax = 10000;
std::vector<SmppAccountSessions> GroupSmppSessionsByAccount(const std::vector<SmppClientMarker>& live,
                                                            size_t max_accounts = kSmppClientAccountsMax);
// "<account> - 1 connection" or "<account> - <n> connections".
std::string SmppAccountEntryText(const SmppAccountSessions& entry);

// Text from a file made fit for an XML document: bytes that are no UTF-8
// become U+FFFD, control characters other than TAB, CR and LF are dropped,
// and the markup characters are escaped.
std::string XmlDocumentText(const std::string& text);
