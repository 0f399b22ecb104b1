// The readers of the status pages over any bytes: a marker file name, the
// bytes of two day counter files of any length (short, long, odd-sized) with
// any day of the year, and any text made fit for the XML document, which
// must come out as UTF-8 without a character XML refuses or a bare "<" or
// "&".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/web/admin/statusrecords.h"

namespace {

// Valid UTF-8 of characters XML allows, and no markup character left bare.
bool FitForXml(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
      if (c == 0x7F || c == '<' || c == '>') return false;
      if (c == '&') {
        const std::string rest(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
        if (rest.rfind("&amp;", 0) != 0 && rest.rfind("&lt;", 0) != 0 && rest.rfind("&gt;", 0) != 0 &&
            rest.rfind("&quot;", 0) != 0 && rest.rfind("&apos;", 0) != 0) {
          return false;
        }
      }
      ++p;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || static_cast<size_t>(end - p) < n) return false;
    uint32_t code = n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3Fu);
    }
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return false;
    p += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SmppClientMarker marker;
  if (ParseSmppClientMarkerName(text.c_str(), &marker)) {
    if (marker.Address.empty() || marker.Account.empty() || marker.Port > 65535) abort();
    if (marker.Type != 'S' && marker.Type != 'R' && marker.Type != 'T') abort();
  }
  if (!FitForXml(XmlDocumentText(text))) abort();

  if (size < 4) return 0;
  // Today's slot (also out of range), the last slot of last year, and where
  // the bytes of this year's file end and last year's begin.
  const int today = (data[0] | data[1] << 8) % 400 - 10;
  const int last = data[2] % 2 ? 365 : 364;
  const size_t rest = size - 4;
  const size_t split = rest ? (data[3] * 37u) % (rest + 1) : 0;
  uint32_t this_year[kStatusCounterSlots];
  uint32_t last_year[kStatusCounterSlots];
  DecodeDayCounterBytes(data + 4, split, this_year);
  DecodeDayCounterBytes(data + 4 + split, rest - split, last_year);
  for (size_t i = (split + 3) / 4; i < kStatusCounterSlots; ++i) {
    if (this_year[i] != 0) abort();  // past the file's end: zeros
  }
  CounterSums sums = SumDayCounters(this_year, last_year, today, last);
  if (today < 0 || today >= kStatusCounterSlots) {
    if (sums.Today || sums.Last7Days || sums.Last30Days) abort();
  } else if (sums.Today != this_year[today]) {
    abort();
  }
  std::vector<SmppClientMarker> live(2, marker);
  if (GroupSmppSessionsByAccount(live, 1).size() != 1) abort();
  return 0;
}
