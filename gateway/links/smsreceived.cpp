/*
 * Turns the hex text of a received PDU into octets, and those octets into message records.
 * ReceivedPduOctets comes first, DecodeSmscField then tells where the TPDU starts, and
 * DecodeSmsDeliver or DecodeSmsStatusReport takes the octets from there. Both drive one Decoder
 * through the record's Visit, so the table order alone moves the shared read position, and the
 * first fault stops the fields after it. ReadSmsTime and UnpackSmsSeptets interpret the raw octets
 * of decoded fields afterwards.
 */
#include "gateway/links/smsreceived.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/gsm7.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

// Semi-octets, low half first, as hex digit characters: at most max digits,
// a high half 0xF ends them when stop_at_filler.
std::string SemiOctets(std::span<const uint8_t> octets, size_t max, bool stop_at_filler) {
  // 0x21 0x43 0xF5 gives "12345". With stop_at_filler off, a high half of 0xF is left out and
  // reading goes on with the next octet.
  std::string digits;
  for (uint8_t o : octets) {
    if (digits.size() >= max) break;
    digits += HexDigit(o);
    if (digits.size() >= max) break;
    if ((o >> 4) == 0xF) {
      if (stop_at_filler) break;
      continue;
    }
    digits += HexDigit(o >> 4);
  }
  return digits;
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options) : tpdu_(tpdu), options_(options) {}

  void Octet(uint8_t& value, const char* name) {
    if (!Need(1, name)) return;
    value = tpdu_[at_++];
  }

  void Address(SmsAddressField& field, const char* name) {
    if (!Need(2, name)) return;
    field.Length = tpdu_[at_];
    field.Type = tpdu_[at_ + 1];
    size_t n = field.Length;
    // Bit 5 is ignored, so 0xD0 and 0xF0 both match, while 0x91 does not.
    field.Alphanumeric = (field.Type & 0xD0) == 0xD0;
    // An odd digit count still fills a whole last octet: 11 digits take 6 octets. With the length
    // fault an alphanumeric N of 8 means 7 octets instead of 4.
    size_t count = (n + 1) / 2;
    if (field.Alphanumeric && options_.AlphaAddressLengthFault && n > 0) count = n - 1;
    size_t start = at_ + 2;
    size_t present = start <= tpdu_.size() ? std::min(count, tpdu_.size() - start) : 0;
    std::span<const uint8_t> octets = tpdu_.subspan(start, present);
    field.Octets.assign(octets.begin(), octets.end());
    if (n == 0) {
      field.Text.clear();
    } else if (field.Alphanumeric) {
      std::string hex = SmsHex(octets);
      std::vector<char> text(hex.size() * 2 + 8);
      UnpackGsm7HexToCP1252(hex.c_str(), text.data(), text.size(), 0);
      field.Text = text.data();
    } else {
      field.Text = (field.Type == 0x91 ? "+" : "") + SemiOctets(octets, n, true);
    }
    // The check comes after Octets and Text are filled, so a cut address keeps what was there. The
    // read position still stands on the length octet, which makes that the reported offset.
    if (present < count) {
      Fault(name);
      return;
    }
    at_ = start + count;
  }

  void Timestamp(SmsTimestampField& field, const char* name) {
    if (!Need(7, name)) return;
    for (size_t i = 0; i < 7; ++i) field.Octets[i] = tpdu_[at_ + i];
    at_ += 7;
  }

  void UserData(SmsUserDataField& field, const char* name) {
    if (!Need(1, name)) return;
    field.Length = tpdu_[at_++];
    // Takes everything that is left without comparing it with Length, so this field has to be the
    // last of its table.
    field.Octets.assign(tpdu_.begin() + static_cast<std::ptrdiff_t>(at_), tpdu_.end());
    at_ = tpdu_.size();
  }

  SmsDecodeResult result;

 private:
  bool Need(size_t count, const char* name) {
    if (!result.Ok) return false;
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end.
    if (at_ > tpdu_.size() || tpdu_.size() - at_ < count) {
      Fault(name);
      return false;
    }
    return true;
  }
  void Fault(const char* name) {
    if (!result.Ok) return;
    result.Ok = false;
    result.FaultOffset = at_;
    result.FaultField = name;
  }

  std::span<const uint8_t> tpdu_;
  const SmsDecodeOptions& options_;
  size_t at_ = 0;
};

template <class Record>
SmsDecodeResult Decode(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options, Record* record) {
  *record = Record{};
  Decoder decoder(tpdu, options);
  Record::Visit(*record, decoder);
  return decoder.result;
}

}  // namespace

// "0791A" gives 07 91 A0 and 5 digits read; an odd digit count therefore shows a half octet. The
// terminating NUL is no hex digit and ends the loop; null text gives 0 octets and 0 digits.
size_t ReceivedPduOctets(const char* hex, uint8_t* out, size_t out_size, size_t* digits) {
  size_t count = 0;
  size_t used = 0;
  if (hex) {
    while (count < out_size) {
      int high = HexValue(hex[used]);
      if (high < 0) break;
      ++used;
      int low = HexValue(hex[used]);
      if (low < 0) {
        out[count++] = static_cast<uint8_t>(high << 4);
        break;
      }
      ++used;
      out[count++] = static_cast<uint8_t>((high << 4) | low);
    }
  }
  if (digits) *digits = used;
  return count;
}

SmsSmscField DecodeSmscField(std::span<const uint8_t> octets) {
  SmsSmscField field;
  if (octets.empty()) return field;
  field.Length = octets[0];
  // Computed from the length octet alone, so it can lie beyond the octets given; compare it with
  // their count before using it.
  field.TpduOffset = 1 + static_cast<size_t>(field.Length);
  if (field.Length == 0) return field;
  field.Type = octets.size() > 1 ? octets[1] : 0;
  size_t start = std::min<size_t>(2, octets.size());
  // Length includes the type octet: 7 means 6 address octets. The return for length 0 above keeps
  // this subtraction from wrapping.
  size_t count = std::min<size_t>(field.Length - 1u, octets.size() - start);
  field.Address = (field.Type == 0x91 ? "+" : "") + SemiOctets(octets.subspan(start, count), SIZE_MAX, false);
  return field;
}

SmsDecodeResult DecodeSmsDeliver(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options,
                                 SmsDeliver* record) {
  return Decode(tpdu, options, record);
}

SmsDecodeResult DecodeSmsStatusReport(std::span<const uint8_t> tpdu, const SmsDecodeOptions& options,
                                      SmsStatusReport* record) {
  return Decode(tpdu, options, record);
}

SmsTime ReadSmsTime(const SmsTimestampField& field) {
  SmsTime t;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    // 0x52 gives 2 x 10 + 5 = 25, hence the year 2025. Nothing is range checked: 0xFF gives 165,
    // which still fits the Key octet.
    v[i] = (field.Octets[i] & 0x0F) * 10 + (field.Octets[i] >> 4);
    t.Key[i] = static_cast<uint8_t>(v[i]);
  }
  t.Year = v[0] < 80 ? 2000 + v[0] : 1900 + v[0];
  t.Month = v[1];
  t.Day = v[2];
  t.Hour = v[3];
  t.Minute = v[4];
  t.Second = v[5];
  uint8_t zone = field.Octets[6];
  // 0x8A gives 2 x 10 + 8 = 28 and has bit 3 set, so the zone is -28 quarters, seven hours behind;
  // its Key value is 10 x 10 + 8 = 108.
  t.ZoneQuarters = (zone & 0x07) * 10 + (zone >> 4);
  if (zone & 0x08) t.ZoneQuarters = -t.ZoneQuarters;
  t.Key[6] = static_cast<uint8_t>((zone & 0x0F) * 10 + (zone >> 4));
  return t;
}

size_t UnpackSmsSeptets(std::span<const uint8_t> octets, unsigned udl, uint8_t* out, size_t out_size) {
  size_t count = 0;
  unsigned carry = 0;
  int carry_bits = 0;
  for (size_t i = 0; i < octets.size() && count < out_size; ++i) {
    unsigned o = octets[i];
    // Each octet gives its low bits to the current septet and carries the rest over: 0xE8 0x32
    // gives 0x68 with carry 1, then 0x64 OR 1 = 0x65.
    out[count++] = static_cast<uint8_t>(((o << carry_bits) | carry) & 0x7F);
    carry = o >> (7 - carry_bits);
    ++carry_bits;
    if (carry_bits == 7) {
      // The seventh octet of a group holds a whole eighth septet.
      if (!(carry == 0 && count >= udl) && count < out_size) out[count++] = static_cast<uint8_t>(carry);
      carry = 0;
      carry_bits = 0;
    }
  }
  return count;
}

std::string SmsHex(std::span<const uint8_t> octets) {
  std::string hex;
  hex.reserve(octets.size() * 2);
  for (uint8_t o : octets) {
    hex += HexDigit(o >> 4);
    hex += HexDigit(o);
  }
  return hex;
}

std::string SmsHex(const std::string& octets) {
  // The octets are viewed as unsigned, since a negative char would spoil the shift for the high
  // digit.
  return SmsHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
}
