// Splitting of submitted messages into queued parts.

#include "gateway/links/smppsplit.h"

#include <cstring>

#include "common/gsm7.h"

namespace {

// Longest text a submit is read as, in septets.
constexpr int kMaxTextSeptets = 16383;
// Longer user data headers are read as this long.
constexpr size_t kMaxUdhLength = 149;
// The septets of one whole short message.
constexpr int kMessageSeptets = 160;
// Hex characters of header and data above which binary data is split.
constexpr size_t kBinaryHexLimit = 280;
constexpr uint8_t kGsmEscape = 0x1B;
constexpr uint8_t kPaddingSeptet = 0x0D;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The octets of a hex text, up to its first character that is not a hex
// digit (or its last odd digit).
std::vector<uint8_t> HexOctets(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

void AppendHex(std::string* out, uint8_t octet) {
  static const char kDigits[] = "0123456789ABCDEF";
  out->push_back(kDigits[octet >> 4]);
  out->push_back(kDigits[octet & 15]);
}

// The concatenation element of one part and the header elements kept.
std::string PartHeader(const SubmitSplitSettings& s, uint16_t reference, size_t total, size_t number,
                       const std::vector<uint8_t>& kept) {
  std::string udh;
  AppendHex(&udh, static_cast<uint8_t>(kept.size() + (s.ConcatRef16Bit ? 6 : 5)));
  if (s.ConcatRef16Bit) {
    AppendHex(&udh, 0x08);
    AppendHex(&udh, 0x04);
    AppendHex(&udh, static_cast<uint8_t>(reference >> 8));
  } else {
    AppendHex(&udh, 0x00);
    AppendHex(&udh, 0x03);
  }
  AppendHex(&udh, static_cast<uint8_t>(reference));
  AppendHex(&udh, static_cast<uint8_t>(total));
  AppendHex(&udh, static_cast<uint8_t>(number));
  for (uint8_t o : kept) AppendHex(&udh, o);
  return udh;
}

// The header elements of a submitted header without its concatenation
// elements. A concatenation element that runs past the header's end is cut
// off with whatever follows it.
std::vector<uint8_t> HeaderWithoutConcatenation(const std::vector<uint8_t>& udh) {
  std::vector<uint8_t> kept;
  if (udh.empty()) return kept;
  size_t n = udh[0] > kMaxUdhLength ? kMaxUdhLength : udh[0];
  if (n > udh.size() - 1) n = udh.size() - 1;
  const uint8_t* h = udh.data() + 1;
  size_t i = 0;
  while (i < n) {
    const uint8_t iei = h[i];
    const size_t end = i + 2 + (i + 1 < n ? h[i + 1] : 0);
    if (iei == 0x00 || iei == 0x08) {
      if (i + 1 >= n || end > n) break;
      i = end;
      continue;
    }
    const size_t stop = end > n ? n : end;
    kept.insert(kept.end(), h + i, h + stop);
    i = stop;
  }
  return kept;
}

// The part count of the header's last concatenation element (IEI 0x00 of at
// least 3 octets, IEI 0x08 of at least 4), 0 when it has none.
uint8_t ConcatenationPartCount(const std::vector<uint8_t>& udh) {
  if (udh.empty()) return 0;
  size_t n = udh[0] > kMaxUdhLength ? kMaxUdhLength : udh[0];
  if (n > udh.size() - 1) n = udh.size() - 1;
  const uint8_t* h = udh.data() + 1;
  uint8_t count = 0;
  for (size_t i = 0; i + 1 < n;) {
    const size_t length = h[i + 1];
    if (i + 2 + length > n) break;
    if (h[i] == 0x00 && length >= 3) count = h[i + 3];
    if (h[i] == 0x08 && length >= 4) count = h[i + 4];
    i += 2 + length;
  }
  return count;
}

// Ends of the parts of a unit sequence: each part holds at most capacity
// units, and a unit the keep-together rule joins with the next one (an escape
// septet, a high surrogate) is never the last of a part.
template <typename JoinsNext>
std::vector<size_t> PartEnds(size_t count, size_t capacity, JoinsNext joins_next) {
  std::vector<size_t> ends;
  size_t start = 0;
  while (start < count) {
    size_t end = start + capacity < count ? start + capacity : count;
    if (end < count && end - start > 1 && joins_next(end - 1)) --end;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

bool IsEscapeStart(const std::vector<uint8_t>& septets, size_t at) {
  // An escape septet begins a pair unless it is itself the second of one.
  if (septets[at] != kGsmEscape) return false;
  size_t run = 0;
  while (run <= at && septets[at - run] == kGsmEscape) ++run;
  return run % 2 == 1;
}

std::vector<SubmitPart> SplitText(const char* data, int dcs, const SubmitSplitSettings& s, uint16_t reference) {
  std::vector<uint8_t> septets(kMaxTextSeptets + 2);
  int count = kMaxTextSeptets;
  UTF8ToGSM(data, septets.data(), septets.size(), &count);
  septets.resize(static_cast<size_t>(count));
  // With 16-bit references the seven header octets already end on a septet
  // boundary, so no padding septet is needed to align the text.
  const bool padding = s.AltLongText && !s.ConcatRef16Bit;
  const size_t capacity = (s.AltLongText || s.ConcatRef16Bit) ? kTextPartSeptets16 : kTextPartSeptets;
  const std::vector<size_t> ends =
      PartEnds(septets.size(), capacity, [&](size_t at) { return IsEscapeStart(septets, at); });
  std::vector<SubmitPart> parts;
  if (ends.size() > kMaxSubmitParts) return parts;
  const int header_octets = s.ConcatRef16Bit ? 7 : 6;
  size_t start = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    std::vector<uint8_t> chunk;
    if (padding) chunk.push_back(kPaddingSeptet);
    chunk.insert(chunk.end(), septets.begin() + static_cast<long>(start), septets.begin() + static_cast<long>(ends[i]));
    std::string hex((chunk.size() * 7 / 8 + 2) * 2 + 1, '\0');
    PackGsm7Hex(chunk.data(), static_cast<int>(chunk.size()), hex.data(), hex.size(), header_octets);
    hex.resize(std::strlen(hex.c_str()));
    SubmitPart part;
    part.Udh = PartHeader(s, reference, ends.size(), i + 1, {});
    part.Data = hex;
    part.Dcs = dcs != 0 ? dcs : s.LongTextDCS;
    part.Binary = 1;
    parts.push_back(std::move(part));
    start = ends[i];
  }
  return parts;
}

std::vector<SubmitPart> SplitBinary(const char* udh, const char* data, int dcs, const SubmitSplitSettings& s,
                                    uint16_t reference) {
  const std::vector<uint8_t> submitted_udh = HexOctets(udh);
  const std::vector<uint8_t> kept = HeaderWithoutConcatenation(submitted_udh);
  const size_t header = kept.size() + (s.ConcatRef16Bit ? 7 : 6);  // with its length octet
  std::vector<SubmitPart> parts;
  std::vector<std::string> datas;
  if (dcs == 0) {
    // Packed GSM 7-bit: the septets are taken out behind the submitted
    // header and packed again behind each part's own.
    const size_t hex_length = std::strlen(data);
    std::vector<uint8_t> septets(hex_length * 8 / 7 / 2 + 4);
    int count = 0;
    const int phase = submitted_udh.empty() ? 0 : static_cast<int>(submitted_udh.size());
    UnpackGsm7Hex(data, septets.data(), septets.size(), &count, phase);
    if (count < 0) count = 0;
    septets.resize(static_cast<size_t>(count));
    const long capacity = kMessageSeptets - static_cast<long>((header * 8 + 6) / 7);
    if (capacity <= 0) return parts;
    const std::vector<size_t> ends = PartEnds(septets.size(), static_cast<size_t>(capacity),
                                              [&](size_t at) { return IsEscapeStart(septets, at); });
    size_t start = 0;
    for (size_t end : ends) {
      std::string hex(((end - start) * 7 / 8 + 2) * 2 + 1, '\0');
      PackGsm7Hex(septets.data() + start, static_cast<int>(end - start), hex.data(), hex.size(),
                  static_cast<int>(header));
      hex.resize(std::strlen(hex.c_str()));
      datas.push_back(hex);
      start = end;
    }
  } else {
    const std::vector<uint8_t> octets = HexOctets(data);
    long capacity = kBinaryPartOctets - static_cast<long>(kept.size()) - (s.ConcatRef16Bit ? 1 : 0);
    const bool ucs2 = IsUCS2DCS(static_cast<unsigned>(dcs)) != 0;
    if (ucs2) capacity &= ~1L;  // whole UTF-16 units
    if (capacity <= 0) return parts;
    std::vector<size_t> ends;
    if (ucs2) {
      // Units of two octets (an odd last octet is a unit of its own); a high
      // surrogate stays with its low one.
      const size_t units = (octets.size() + 1) / 2;
      ends = PartEnds(units, static_cast<size_t>(capacity / 2), [&](size_t at) {
        return 2 * at + 1 < octets.size() && octets[2 * at] >= 0xD8 && octets[2 * at] <= 0xDB;
      });
      for (size_t& e : ends) e = 2 * e < octets.size() ? 2 * e : octets.size();
    } else {
      ends = PartEnds(octets.size(), static_cast<size_t>(capacity), [](size_t) { return false; });
    }
    size_t start = 0;
    for (size_t end : ends) {
      std::string hex;
      for (size_t i = start; i < end; ++i) AppendHex(&hex, octets[i]);
      datas.push_back(hex);
      start = end;
    }
  }
  if (datas.size() > kMaxSubmitParts) return parts;
  for (size_t i = 0; i < datas.size(); ++i) {
    SubmitPart part;
    part.Udh = PartHeader(s, reference, datas.size(), i + 1, kept);
    part.Data = datas[i];
    part.Dcs = dcs;
    part.Binary = 1;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

std::vector<SubmitPart> SplitSubmit(const char* udh, const char* data, int dcs, int binary,
                                    const SubmitSplitSettings& settings, uint16_t reference) {
  if (!udh) udh = "";
  if (!data) data = "";
  const bool is_part = ConcatenationPartCount(HexOctets(udh)) != 0;
  std::vector<SubmitPart> parts;
  if (!is_part && binary && std::strlen(udh) + std::strlen(data) > kBinaryHexLimit) {
    parts = SplitBinary(udh, data, dcs, settings, reference);
    if (parts.empty() && std::strlen(data) == 0) parts.push_back({udh, data, dcs, binary});
    return parts;
  }
  if (!is_part && !binary && GSMSeptetCount(data) > kMessageSeptets) {
    return SplitText(data, dcs, settings, reference);
  }
  parts.push_back({udh, data, dcs, binary});
  return parts;
}
