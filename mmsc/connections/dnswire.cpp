/*
 * Turns name server settings into lists of servers, and builds and reads the DNS messages of an MX
 * lookup. A caller sends what BuildMXQuery wrote and hands the reply to ParseMXResponse with the
 * same id and domain, which must both match before any record is read. Records are walked by
 * SkipRecord, which moves one shared position forward, and names are read by ReadDnsName, which
 * follows compression pointers. Nothing is kept between calls.
 */
#include "mmsc/connections/dnswire.h"

#include <algorithm>

#include "common/text.h"

namespace {

constexpr uint16_t kTypeMX = 15;
constexpr uint16_t kTypeCNAME = 5;
constexpr size_t kNameMax = 255;
// A name follows at most this many compression pointers.
constexpr int kPointerHopsMax = 64;

// Reads the high byte first, so 0x01 0x2C gives 300. It checks no bounds: the caller must know
// that at + 1 lies inside the data.
uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view WithoutFinalDot(std::string_view name) {
  // Lets "example.com." and "example.com" count as the same name; just one dot is taken off.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Skips one resource record; false when it reaches past the data.
bool SkipRecord(std::span<const uint8_t> d, size_t* at, uint16_t* type, uint16_t* rdlength, size_t* rdata) {
  std::string ignored;
  size_t next = 0;
  if (!ReadDnsName(d, *at, &ignored, &next)) return false;
  // Ten fixed bytes follow the name: type 2, class 2, time to live 4 and data length 2, which puts
  // the length at next + 8.
  if (next + 10 > d.size()) return false;
  *type = Get16(d, next);
  *rdlength = Get16(d, next + 8);
  *rdata = next + 10;
  if (*rdata + *rdlength > d.size()) return false;
  *at = *rdata + *rdlength;
  return true;
}

}  // namespace

// ---- Name server lists ------------------------------------------------------------------

void SplitNameServerList(std::string_view value, std::vector<std::string>* servers) {
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (pos >= value.size()) break;
    size_t comma = value.find(',', pos);
    size_t end = comma;
    if (end == std::string_view::npos) {
      end = value.find_first_of(" \t", pos);
      if (end == std::string_view::npos) end = value.size();
    }
    std::string_view entry = value.substr(pos, end - pos);
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ') entry.remove_suffix(1);
    if (!entry.empty()) servers->emplace_back(entry);
    pos = end + 1;
  }
}

void ParseResolvConf(std::string_view text, std::vector<std::string>* servers) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The keyword has 10 characters and must be followed by a blank, so at least 11 are needed and
    // "nameservers" does not match.
    if (line.size() < 11 || line.compare(0, 10, "nameserver") != 0 || (line[10] != ' ' && line[10] != '\t')) {
      continue;
    }
    line.remove_prefix(11);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t stop = line.find_first_of(" \t\r#;");
    line = line.substr(0, stop);
    if (!line.empty()) servers->emplace_back(line);
  }
}

// ---- The wire form --------------------------------------------------------------------

bool BuildMXQuery(uint16_t id, std::string_view domain, std::vector<uint8_t>* out) {
  out->clear();
  domain = WithoutFinalDot(domain);
  // 253 characters of text take 255 bytes on the wire, with the first length byte and the closing
  // zero.
  if (domain.empty() || domain.size() > 253) return false;
  // The id comes first, then flags asking for recursion, then a count of one question; the other
  // three counts are zero.
  const uint8_t header[12] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  out->assign(header, header + sizeof header);
  size_t pos = 0;
  // The last label ends at domain.size(), which moves pos one past it and stops the loop. With
  // "<=" a dot still left at the end gives an empty label, which is refused.
  while (pos <= domain.size()) {
    size_t dot = domain.find('.', pos);
    if (dot == std::string_view::npos) dot = domain.size();
    size_t len = dot - pos;
    if (len == 0 || len > 63) {
      out->clear();
      return false;
    }
    // Each label follows its length: "mx.org" becomes 2 m x 3 o r g.
    out->push_back(static_cast<uint8_t>(len));
    out->insert(out->end(), domain.begin() + pos, domain.begin() + dot);
    pos = dot + 1;
  }
  // The zero ends the name; type MX and class 1 (Internet) follow, two bytes each.
  const uint8_t tail[5] = {0, 0, kTypeMX, 0, 1};
  out->insert(out->end(), tail, tail + sizeof tail);
  return true;
}

bool ReadDnsName(std::span<const uint8_t> data, size_t offset, std::string* name, size_t* next) {
  name->clear();
  size_t at = offset;
  bool jumped = false;
  int hops = 0;
  for (;;) {
    if (at >= data.size()) return false;
    uint8_t len = data[at];
    if (len == 0) {
      // next is the place after the name as it stands at offset, so once a pointer was followed it
      // is no longer changed.
      if (!jumped) *next = at + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= data.size()) return false;
      // A pointer may lead back to itself or to an earlier one; the hop limit ends such a circle.
      if (++hops > kPointerHopsMax) return false;
      if (!jumped) *next = at + 2;
      jumped = true;
      // The low 14 bits count from the start of the message: 0xC0 0x0C leads to offset 12, the
      // name of the question.
      at = static_cast<size_t>(((len & 0x3F) << 8) | data[at + 1]);
      continue;
    }
    if ((len & 0xC0) != 0) return false;  // the reserved label kinds
    if (at + 1 + len > data.size()) return false;
    // A name holding a NUL octet cannot be a host name (nor a C text).
    for (size_t i = 0; i < len; ++i) {
      if (data[at + 1 + i] == 0) return false;
    }
    if (!name->empty() && name->size() < kNameMax) *name += '.';
    // Text beyond kNameMax is dropped, but the walk goes on so that next still comes out right.
    for (size_t i = 0; i < len && name->size() < kNameMax; ++i) *name += static_cast<char>(data[at + 1 + i]);
    at += 1 + len;
  }
}

MXResponse ParseMXResponse(std::span<const uint8_t> d, uint16_t id, std::string_view domain) {
  MXResponse r;
  // The header takes 12 bytes; checking the size first makes the Get16 calls on it valid.
  if (d.size() < 12 || Get16(d, 0) != id) return r;
  uint16_t flags = Get16(d, 2);
  if ((flags & 0x8000) == 0) return r;  // a query, not a response
  uint16_t questions = Get16(d, 4);
  r.answer_count = Get16(d, 6);
  r.authority_count = Get16(d, 8);
  if (questions != 1) return r;
  // The question must be the one asked.
  std::string qname;
  size_t at = 0;
  if (!ReadDnsName(d, 12, &qname, &at) || at + 4 > d.size()) return r;
  if (!SameNoCase(qname, WithoutFinalDot(domain)) || Get16(d, at) != kTypeMX || Get16(d, at + 2) != 1) return r;
  at += 4;
  r.matches = true;
  // Needs the authoritative bit 0x0400 as well as the response bit and code 3: flags 0x8583 pass,
  // while 0x8183 goes on to the records.
  r.name_error = (flags & 0x8403) == 0x8403;
  if (r.name_error) return r;

  if (r.answer_count != 0) {
    for (uint16_t i = 0; i < r.answer_count; ++i) {
      uint16_t type = 0, rdlength = 0;
      size_t rdata = 0;
      // After a broken record the start of the next is unknown, so reading stops and the records
      // found so far are kept.
      if (!SkipRecord(d, &at, &type, &rdlength, &rdata)) break;
      if (type == kTypeMX && r.records.size() < static_cast<size_t>(kMxRecordsMax)) {
        // Two bytes of preference and at least one byte of name.
        if (rdlength < 3) continue;
        std::string host;
        size_t ignored = 0;
        // The span starts at the message's first byte, since pointers count from there, and ends
        // with this record.
        if (!ReadDnsName(d.subspan(0, rdata + rdlength), rdata + 2, &host, &ignored)) continue;
        if (host.empty()) continue;
        MXRecord record{};
        record.Preference = Get16(d, rdata);
        CopyBounded(record.Host, host.c_str(), sizeof record.Host);
        r.records.push_back(record);
      } else if (type == kTypeCNAME && r.records.empty()) {
        // An alias counts only while no MX record has been kept; of several, the last readable one
        // stays.
        std::string target;
        size_t ignored = 0;
        if (ReadDnsName(d.subspan(0, rdata + rdlength), rdata, &target, &ignored)) r.cname = target;
      }
    }
    // Lowest preference first, with equal ones left in reply order: 20 a, 10 b, 10 c becomes b, c,
    // a.
    std::stable_sort(r.records.begin(), r.records.end(),
                     [](const MXRecord& a, const MXRecord& b) { return a.Preference < b.Preference; });
    return r;
  }
  if (r.authority_count != 0) {
    for (uint16_t i = 0; i < r.authority_count; ++i) {
      uint16_t type = 0, rdlength = 0;
      size_t rdata = 0;
      if (!SkipRecord(d, &at, &type, &rdlength, &rdata)) break;
      std::string name;
      size_t ignored = 0;
      // Empty data, an unreadable name and the root name, which reads as empty text, add no
      // referral.
      if (rdlength > 0 && ReadDnsName(d.subspan(0, rdata + rdlength), rdata, &name, &ignored) && !name.empty()) {
        r.referrals.push_back(name);
      }
    }
  }
  return r;
}
