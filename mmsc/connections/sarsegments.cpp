/*
 * Turns the hex text of a user data header or a WAP push into values, and a segment's place in its
 * set into a file name and back. The header readers share one path: HexOctets decodes the digits
 * up to a limit, ForEachElement walks the elements, and a lambda picks out the wanted ones.
 * FormatSarSegmentName and ParseSarSegmentName have to agree, because a later scan rebuilds the
 * sets from the names alone. The functions keep no state, so they may be called in any order.
 */
#include "mmsc/connections/sarsegments.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/wspcontenttype.h"

namespace {

// A hex digit's value, -1 for any other character.
int HexValue(char c) { return std::isxdigit(static_cast<unsigned char>(c)) ? HexDigitValue(c) : -1; }

// The octets of hex text, at most limit; *clean is false when a character
// that is not a hex digit (or a lone last digit) stopped the reading.
std::vector<uint8_t> HexOctets(const char* hex, size_t limit, bool* clean) {
  std::vector<uint8_t> out;
  *clean = true;
  const char* p = hex ? hex : "";
  // The limit counts octets, and stopping at it leaves clean true. "0605Z4" gives the octets 06 05
  // and clean false.
  while (*p && out.size() < limit) {
    int high = HexValue(p[0]);
    int low = p[1] ? HexValue(p[1]) : -1;
    if (high < 0 || low < 0) {
      *clean = false;
      break;
    }
    out.push_back(static_cast<uint8_t>(high * 16 + low));
    p += 2;
  }
  return out;
}

// Walks the elements of a header (octet 0 its length): visit(id, data,
// length) for each; false when an element passes the header's end.
template <typename Visit>
bool ForEachElement(const std::vector<uint8_t>& header, Visit visit) {
  if (header.empty()) return true;
  size_t end = 1 + static_cast<size_t>(header[0]);
  // A header cut short by the reader's limit is walked as far as its octets go. The stated length
  // leaves out octet 0, so a length of 5 ends the walk at position 6.
  if (end > header.size()) end = header.size();
  size_t pos = 1;
  while (pos + 2 <= end) {
    uint8_t id = header[pos];
    size_t length = header[pos + 1];
    // Tested before the visit, so a visitor can read length octets without a bound of its own.
    // Elements visited earlier keep their effect when this fails.
    if (pos + 2 + length > end) return false;
    visit(id, &header[pos + 2], length);
    pos += 2 + length;
  }
  return true;
}

bool ParseDecimal(const char* begin, const char* end, uint32_t* value) {
  // Nine digits reach at most 999999999, which fits 32 bits, so the loop needs no overflow test.
  if (begin >= end || end - begin > 9) return false;
  uint32_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  *value = v;
  return true;
}

bool ParseHex(const char* begin, const char* end, uint32_t* value) {
  if (begin >= end || end - begin > 8) return false;
  uint32_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    int d = HexValue(*p);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// The last "-" in [begin, end), or null.
const char* LastDash(const char* begin, const char* end) {
  // p stays one past the character it tests, so it never moves below begin.
  for (const char* p = end; p > begin; --p) {
    if (p[-1] == '-') return p - 1;
  }
  return nullptr;
}

// A text value at p (up to its NUL, before end).
bool ReadText(const uint8_t* p, const uint8_t* end, std::string* out) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  if (!nul) return false;
  out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
  return true;
}

}  // namespace

// For example 0x11 passes, while 0xF5 fails on bit 0x04. Values 64 to 239 belong to neither this
// class nor the UCS-2 one.
bool IsGSM7BitDataCoding(uint8_t dcs) {
  if (dcs < 64) return (dcs & 0x0C) == 0;
  return dcs >= 240 && (dcs & 0x04) == 0;
}

bool IsUCS2DataCoding(uint8_t dcs) { return dcs < 64 && (dcs & 0x08) != 0; }

bool ReadSarConcatenation(const char* udh_hex, SarConcatenation* out) {
  bool clean = true;
  std::vector<uint8_t> header = HexOctets(udh_hex, kSarNamingHeaderOctets, &clean);
  SarConcatenation found;
  bool any = false;
  ForEachElement(header, [&](uint8_t id, const uint8_t* d, size_t length) {
    // "050003A70201" holds element 0 with three octets: reference 0xA7, count 2, number 1.
    if (id == 0 && length >= 3) {
      found = {d[0], d[1], d[2]};
      any = true;
    } else if (id == 8 && length >= 4) {
      found = {static_cast<uint32_t>(d[0]) * 256 + d[1], d[2], d[3]};
      any = true;
    }
  });
  // Tested after the walk, so a last element with bad numbers fails the call even when an earlier
  // one was good. On failure out is left as it was.
  if (!any || found.Count == 0 || found.Number == 0 || found.Number > found.Count) return false;
  *out = found;
  return true;
}

SarPorts ReadSarPorts(const char* udh_hex) {
  SarPorts ports;
  bool clean = true;
  std::vector<uint8_t> header = HexOctets(udh_hex, kSarJoiningHeaderOctets, &clean);
  if (!clean) ports.ParseError = true;
  bool whole = ForEachElement(header, [&](uint8_t id, const uint8_t* d, size_t length) {
    // In "0B05040B8423F00003A70201" the destination is 0x0B84 = 2948 and the source 0x23F0 = 9200;
    // the concatenation element after them is passed over. An element of two or three octets sets
    // the destination only.
    if (id != 5 || length < 2) return;
    ports.HasDestination = true;
    ports.Destination = static_cast<uint32_t>(d[0]) * 256 + d[1];
    if (length >= 4) {
      ports.HasSource = true;
      ports.Source = static_cast<uint32_t>(d[2]) * 256 + d[3];
    }
  });
  // Ports found before the fault stay set, so a caller has to look at ParseError first, as
  // JoinedSarHeader does.
  if (!whole) ports.ParseError = true;
  return ports;
}

std::string JoinedSarHeader(const SarPorts& ports) {
  if (ports.ParseError || (!ports.HasDestination && !ports.HasSource)) return "";
  char text[32];
  // Ports 2948 and 9200 give "0605040B8423F0". A source that was not given is written as 0000.
  std::snprintf(text, sizeof text, "060504%02X%02X%02X%02X", (ports.Destination >> 8) & 0xFF,
                ports.Destination & 0xFF, (ports.Source >> 8) & 0xFF, ports.Source & 0xFF);
  return text;
}

std::string FormatSarSegmentName(const char* sender, uint32_t reference, uint32_t count, uint32_t number) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "-%X-%u-%u.REQ", reference, count, number);
  return std::string("SAR-") + (sender ? sender : "") + tail;
}

bool ParseSarSegmentName(const char* name, SarSegmentName* out) {
  size_t length = name ? std::strlen(name) : 0;
  // The minimum of 8 keeps the prefix and the suffix from overlapping, so begin never passes end.
  if (length < 8 || strncasecmp(name, "SAR-", 4) != 0 || strcasecmp(name + length - 4, ".REQ") != 0) return false;
  const char* begin = name + 4;
  const char* end = name + length - 4;
  // "SAR-A-B-1F-3-2.REQ" splits into sender "A-B", reference 0x1F, count 3 and number 2.
  const char* dash3 = LastDash(begin, end);
  const char* dash2 = dash3 ? LastDash(begin, dash3) : nullptr;
  const char* dash1 = dash2 ? LastDash(begin, dash2) : nullptr;
  if (!dash1) return false;
  SarSegmentName n;
  if (!ParseHex(dash1 + 1, dash2, &n.Reference) || !ParseDecimal(dash2 + 1, dash3, &n.Count) ||
      !ParseDecimal(dash3 + 1, end, &n.Number)) {
    return false;
  }
  // JoinSet makes one slot for each number up to Count, so the bound also limits what a file name
  // can make it allocate.
  if (n.Count == 0 || n.Number == 0 || n.Count > kSarMaxSegments || n.Number > n.Count) return false;
  n.Sender.assign(begin, static_cast<size_t>(dash1 - begin));
  *out = n;
  return true;
}

bool SarSenderFitsName(const char* sender) {
  if (!sender || !*sender) return false;
  for (const char* p = sender; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A "/" would make the rename point into another folder. Bytes from 128 up pass, so UTF-8
    // senders are accepted.
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

int ReadWapPushContentType(const char* data_hex, std::string* content_type) {
  bool clean = true;
  std::vector<uint8_t> data = HexOctets(data_hex, 1023, &clean);
  // The clean flag is not looked at: octets before a bad digit are still used, and too few of them
  // count as no push.
  if (data.size() < 2 || data[1] != 0x06) return 1;
  if (data.size() < 4) return 2;
  const uint8_t* p = data.data() + 3;
  const uint8_t* end = data.data() + data.size();
  char name[128];
  if (*p >= 0x80) {
    *content_type = GetWspContentTypeName(*p, name, sizeof name);
    return 0;
  }
  if (*p >= 0x20) return ReadText(p, end, content_type) ? 0 : 2;
  // A value length, then a code or a text.
  uint32_t value_length = *p++;
  if (value_length == 0x1F && !DecodeUintvar(&p, end, &value_length)) return 2;
  // Has to come before *p is read again, and keeps p + value_length inside the data. With 01 06 04
  // 03 BE 81 EA the length is 3, exactly the octets left, and the code is BE; the two octets after
  // it are not read.
  if (p >= end || value_length == 0 || value_length > static_cast<size_t>(end - p)) return 2;
  if (*p >= 0x80) {
    *content_type = GetWspContentTypeName(*p, name, sizeof name);
    return 0;
  }
  // The NUL has to lie inside the value itself, not just somewhere later in the data.
  return ReadText(p, p + value_length, content_type) ? 0 : 2;
}

bool IsWapPushMmsNotification(const char* data_hex) {
  std::string type;
  return ReadWapPushContentType(data_hex, &type) == 0 &&
         strcasecmp(type.c_str(), "application/vnd.wap.mms-message") == 0;
}
