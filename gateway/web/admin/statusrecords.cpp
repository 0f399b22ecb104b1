/*
 * Turns raw status data into values a page can show, working only on what the caller passes in.
 * Day counter bytes are decoded into slots, and two years of slots are then added up into sums for
 * today, 7 and 30 days. Marker file names are split into sessions, which are counted per account
 * and worded as list entries. Text for the XML document is first reduced to valid characters and
 * then escaped.
 */
#include "gateway/web/admin/statusrecords.h"

#include <cstdlib>
#include <unordered_map>

#include "common/text.h"
#include "common/xmlescape.h"

namespace {

// Both ends count. Slots outside the array are skipped, so a range that starts before slot 0 gives
// a smaller sum and no bad read.
uint32_t SumSlots(const uint32_t counters[kStatusCounterSlots], int from, int to) {
  uint32_t sum = 0;
  for (int i = from; i <= to; ++i) {
    if (i >= 0 && i < kStatusCounterSlots) sum += counters[i];
  }
  return sum;
}

// The sum over the days today_slot - (days - 1) to today_slot, reaching back
// into last year where this year has fewer days.
uint32_t SumDays(const uint32_t this_year[kStatusCounterSlots], const uint32_t last_year[kStatusCounterSlots],
                 int today_slot, int last_year_last_slot, int days) {
  // With today_slot 2 and 7 days, first is -4. This year gives slots 0 to 2, and last year, ending
  // at slot 364, gives 361 to 364: 3 + 4 = 7 days.
  int first = today_slot - (days - 1);
  uint32_t sum = SumSlots(this_year, first < 0 ? 0 : first, today_slot);
  if (first < 0) sum += SumSlots(last_year, last_year_last_slot + first + 1, last_year_last_slot);
  return sum;
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The lowest byte comes first: 2C 01 00 00 gives 300. With 6 bytes, slot 0 is complete, slot 1
// gets its two low bytes and the other slots become 0, so the caller need not clear the array.
void DecodeDayCounterBytes(const uint8_t* bytes, size_t length, uint32_t counters[kStatusCounterSlots]) {
  if (length > kStatusCounterFileSize) length = kStatusCounterFileSize;
  for (int i = 0; i < kStatusCounterSlots; ++i) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) {
      size_t at = static_cast<size_t>(i) * 4 + b;
      if (at < length) v |= static_cast<uint32_t>(bytes[at]) << (8 * b);
    }
    counters[i] = v;
  }
}

CounterSums& CounterSums::operator+=(const CounterSums& other) {
  Today += other.Today;
  Last7Days += other.Last7Days;
  Last30Days += other.Last30Days;
  return *this;
}

// Today's slot must be valid, else all sums stay 0. A bad last slot for the previous year only
// falls back to 365, the end of the array.
CounterSums SumDayCounters(const uint32_t this_year[kStatusCounterSlots],
                           const uint32_t last_year[kStatusCounterSlots], int today_slot, int last_year_last_slot) {
  CounterSums sums;
  if (today_slot < 0 || today_slot >= kStatusCounterSlots) return sums;
  if (last_year_last_slot < 0 || last_year_last_slot >= kStatusCounterSlots) {
    last_year_last_slot = kStatusCounterSlots - 1;
  }
  sums.Today = this_year[today_slot];
  sums.Last7Days = SumDays(this_year, last_year, today_slot, last_year_last_slot, 7);
  sums.Last30Days = SumDays(this_year, last_year, today_slot, last_year_last_slot, 30);
  return sums;
}

bool ParseSmppClientMarkerName(const char* name, SmppClientMarker* out) {
  if (!name || !out) return false;
  std::string text = name;
  if (text.size() < 4 || CompareTextNoCase(text.c_str() + text.size() - 4, ".FLG") != 0) return false;
  text.resize(text.size() - 4);
  size_t first = text.find('-');
  if (first == std::string::npos) return false;
  size_t second = text.find('-', first + 1);
  if (second == std::string::npos) return false;
  size_t third = text.find('-', second + 1);
  if (third == std::string::npos) return false;
  std::string address = text.substr(0, first);
  std::string port = text.substr(first + 1, second - first - 1);
  std::string type = text.substr(second + 1, third - second - 1);
  std::string account = text.substr(third + 1);
  // At most five digits reach strtoul, so the number cannot overflow; 99999 still gets through
  // here and fails the range check below.
  if (address.empty() || account.empty() || !IsDigits(port) || port.size() > 5) return false;
  unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  if (type.size() != 1 || (type[0] != 'S' && type[0] != 'R' && type[0] != 'T')) return false;
  out->Address = address;
  out->Port = static_cast<unsigned>(number);
  out->Type = type[0];
  out->Account = account;
  return true;
}

std::vector<SmppAccountSessions> GroupSmppSessionsByAccount(const std::vector<SmppClientMarker>& live,
                                                            size_t max_accounts) {
  std::vector<SmppAccountSessions> entries;
  // Holds positions and not pointers, because entries may move in memory as it grows.
  std::unordered_map<std::string, size_t> index;
  for (const SmppClientMarker& marker : live) {
    auto found = index.find(marker.Account);
    if (found != index.end()) {
      ++entries[found->second].Sessions;
      continue;
    }
    // At the limit only new accounts are left out; sessions of accounts already listed are still
    // counted.
    if (entries.size() >= max_accounts) continue;
    index.emplace(marker.Account, entries.size());
    entries.push_back({marker.Account, 1});
  }
  return entries;
}

std::string SmppAccountEntryText(const SmppAccountSessions& entry) {
  if (entry.Sessions <= 1) return entry.Account + " - 1 connection";
  return entry.Account + " - " + std::to_string(entry.Sessions) + " connections";
}

// Cleaning comes before escaping, so XmlEscaped gets only whole, valid characters.
std::string XmlDocumentText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      // XML 1.0 allows no control character but TAB, CR and LF.
      if (c >= 0x20 || c == '\t' || c == '\r' || c == '\n') {
        if (c != 0x7F) clean.push_back(static_cast<char>(c));
      }
      ++p;
      continue;
    }
    // Lead bytes: C2-DF two bytes, E0-EF three, F0-F4 four; any other byte
    // starts no character.
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is checked against the bytes left before any following byte is read, so a
    // character cut off at the end of the text is refused.
    bool ok = length > 0 && static_cast<size_t>(end - p) >= length;
    uint32_t code = 0;
    if (ok) {
      code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
      for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        // Each following byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        code = code << 6 | (p[i] & 0x3Fu);
      }
    }
    // Overlong forms, surrogates, values past U+10FFFF and the two
    // non-characters XML refuses.
    if (ok && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
               (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)) {
      ok = false;
    }
    if (!ok) {
      clean += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right behind a broken one survives: E2 82 41
      // gives two replacement characters and then "A".
      ++p;
      continue;
    }
    clean.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return XmlEscaped(clean);
}
