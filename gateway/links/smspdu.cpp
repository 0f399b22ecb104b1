/*
 * Builds the hexadecimal text of an SMS-SUBMIT for a modem and reads the concatenation and port
 * elements of a user data header. BuildSubmitPdu validates addresses, validity and user data
 * first, then appends the fields in their order on air to a string, and copies it to the caller
 * only when it fits whole. EncodeSemiOctetAddress serves both the SMSC and the recipient field.
 * The one piece of shared state is the atomic message reference, which concurrent links step
 * through together. ParseUDH works on its own and keeps no state.
 */
#include "gateway/links/smspdu.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/gsm7.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "platform/acct/oxelacct.h"

namespace {

// One SMS carries at most 140 octets of user data, 160 septets in GSM 7-bit.
constexpr int kMaxUserDataOctets = 140;
constexpr int kMaxUserDataSeptets = 160;
// An address field holds at most 10 octets of digits.
constexpr size_t kMaxAddressDigits = 20;
// The largest validity each unit can give within one octet.
constexpr int kMaxValidityHours = 68;
// Both limits are where the one-octet encoding in BuildSubmitPdu ends: 68 hours give (68 - 12) * 2
// + 143 = 255, and 1275 minutes give 1279 / 5 = 255. A larger value would lose its high bits in
// AppendOctet.
constexpr int kMaxValidityMinutes = 1275;

// The message reference of the last SMS-SUBMIT, shared by every modem link.
std::atomic<uint8_t> g_message_reference{0};

// The next reference: one step on, skipping 0, as one atomic step.
uint8_t NextMessageReference() {
  uint8_t old_value = g_message_reference.load();
  uint8_t next;
  // A failed exchange reloads old_value, so next is worked out again from the value another link
  // has just stored. After 255 the sum wraps to 0 and becomes 1.
  do {
    next = uint8_t(old_value + 1);
    if (next == 0) next = 1;
  } while (!g_message_reference.compare_exchange_weak(old_value, next));
  return next;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigitChar(char c) {
  return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void SetError(char* error, size_t error_size, const char* text) {
  if (error && error_size) CopyBounded(error, text, error_size);
}

// An address the field can carry: an optional "+" and at most 20 decimal
// digits (empty is allowed: no number).
bool CheckAddress(const char* what, const char* address, char* error, size_t error_size) {
  // The plus sign does not count towards the 20 digits.
  const char* digits = address[0] == '+' ? address + 1 : address;
  size_t n = std::strlen(digits);
  bool ok = n <= kMaxAddressDigits;
  for (size_t i = 0; ok && i < n; ++i) ok = IsDecimalDigit(digits[i]);
  if (!ok && error && error_size) {
    std::snprintf(error, error_size, "%s %.40s is not a phone number of at most 20 digits", what,
                  address);
  }
  return ok;
}

// Only the low 8 bits of value are written.
void AppendOctet(std::string* text, unsigned value) {
  text->push_back(HexNibbleChar(0, value));
  text->push_back(HexNibbleChar(1, value));
}

std::string AddressField(const char* address) {
  // Room for 28 characters: the longest checked address needs 24, for length, type and 20 digits,
  // plus the terminator. Callers pass the address through CheckAddress first.
  char field[2 * (kMaxAddressDigits / 2 + 2) + 4];
  EncodeSemiOctetAddress(address, field, sizeof field);
  return field;
}

}  // namespace

// Half 0 selects the high nibble and any other value the low one: 0x5B gives "5", then "B".
char HexNibbleChar(int half, unsigned value) {
  unsigned nibble = half == 0 ? (value >> 4) & 0x0F : value & 0x0F;
  return "0123456789ABCDEF"[nibble];
}

// The first octet counts digits, not octets, and each pair of digits is swapped, with F filling an
// odd end: "+12345" becomes "05912143F5". The characters are not checked here. Returns the length
// written, or 0 with an empty out when the field does not fit.
size_t EncodeSemiOctetAddress(const char* address, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!address) address = "";
  size_t length = std::strlen(address);
  size_t start = 0;
  std::string field;
  if (address[0] == '+') {
    AppendOctet(&field, unsigned(length - 1));
    field += "91";
    start = 1;
  } else {
    AppendOctet(&field, unsigned(length));
    // An empty address is the length octet "00" alone, without a type octet.
    if (length != 0) field += "81";
  }
  for (size_t i = start; i < length; i += 2) {
    if (i + 1 < length) {
      field.push_back(address[i + 1]);
      field.push_back(address[i]);
    } else {
      field.push_back('F');
      field.push_back(address[i]);
    }
  }
  if (field.size() >= out_size) return 0;
  std::memcpy(out, field.c_str(), field.size() + 1);
  return field.size();
}

// In text mode user_data is the message text; otherwise it is hex and must already contain any
// header, since header_present only sets the indicator bit and affects the length count. Returns 1
// on success. On 0 the pdu is an empty string, the length is 0 and error, when given, holds the
// reason.
int BuildSubmitPdu(char* pdu, size_t pdu_size, int32_t* tpdu_length, const char* recipient,
                   const char* smsc, uint8_t pid, uint8_t dcs, const char* user_data,
                   int32_t header_present, int32_t flags, int32_t text_mode, const char* validity,
                   int32_t without_smsc, char* error, size_t error_size) {
  if (pdu && pdu_size) pdu[0] = '\0';
  if (tpdu_length) *tpdu_length = 0;
  if (error && error_size) error[0] = '\0';
  if (!recipient) recipient = "";
  if (!smsc) smsc = "";
  if (!user_data) user_data = "";

  // Everything is checked before anything is written or a reference used.
  if (!CheckAddress("Recipient", recipient, error, error_size)) return 0;
  if (!without_smsc && !CheckAddress("SMSC number", smsc, error, error_size)) return 0;

  int days = 0, hours = 0, minutes = 0;
  bool has_validity = ParseValidityPeriod(validity, &days, &hours, &minutes) != 0;
  // Days are not refused here, because their encoding below caps them at 30.
  if (has_validity && (hours > kMaxValidityHours || minutes > kMaxValidityMinutes)) {
    if (error && error_size) {
      std::snprintf(error, error_size,
                    "Validity period %.20s is beyond the longest relative validity (%dh or %dm)",
                    validity, kMaxValidityHours, kMaxValidityMinutes);
    }
    return 0;
  }

  const bool gsm7 = IsGSM7BitDCS(dcs) != 0;
  uint8_t septets[kMaxUserDataSeptets + 2];
  int septet_count = 0;
  std::string hex_data;  // hex mode: the user data in upper case
  if (text_mode) {
    if (gsm7) {
      // The text is measured before conversion, so an overlong message is refused instead of cut.
      // septet_count then goes in as the limit and comes back as the number written.
      int needed = GSMSeptetCount(user_data);
      if (needed > kMaxUserDataSeptets) {
        if (error && error_size) {
          std::snprintf(error, error_size,
                        "Message too long for one SMS (%d septets, at most %d)", needed,
                        kMaxUserDataSeptets);
        }
        return 0;
      }
      septet_count = kMaxUserDataSeptets;
      UTF8ToGSM(user_data, septets, sizeof septets, &septet_count);
    } else {
      // The bytes are taken as octets just as they are and end at the first zero, so data
      // containing zero octets has to come in hex mode.
      size_t octets = std::strlen(user_data);
      if (octets > size_t(kMaxUserDataOctets)) {
        if (error && error_size) {
          std::snprintf(error, error_size, "Message too long for one SMS (%zu octets, at most %d)",
                        octets, kMaxUserDataOctets);
        }
        return 0;
      }
    }
  } else {
    size_t digits = std::strlen(user_data);
    bool hex_ok = digits % 2 == 0;
    for (size_t i = 0; hex_ok && i < digits; ++i) hex_ok = IsHexDigitChar(user_data[i]);
    if (!hex_ok) {
      SetError(error, error_size, "User data is not hexadecimal text");
      return 0;
    }
    if (digits / 2 > size_t(kMaxUserDataOctets)) {
      if (error && error_size) {
        std::snprintf(error, error_size, "Message too long for one SMS (%zu octets, at most %d)",
                      digits / 2, kMaxUserDataOctets);
      }
      return 0;
    }
    hex_data.reserve(digits);
    for (size_t i = 0; i < digits; ++i) hex_data.push_back(char(CharToUpper(user_data[i])));
  }

  bool zero_mr = ParseYesNo(CurrentGatewayConfig()->Values.TestZeroMR) != 0;

  // 1-2: the SMSC part, its length octet counting the octets behind it.
  std::string text;
  if (!without_smsc) {
    std::string field = AddressField(smsc);
    if (field.size() > 2) {
      // In the SMSC field the length counts octets including the type, unlike the digit count
      // AddressField returns: "05912143F5" becomes "04912143F5". An empty SMSC stays "00".
      unsigned octets = unsigned((field.size() - 2) / 2);
      field[0] = HexNibbleChar(0, octets);
      field[1] = HexNibbleChar(1, octets);
    }
    text = field;
  }
  // Remembered so that tpdu_length can leave out the SMSC part, as the length given to AT+CMGS
  // does.
  const size_t smsc_part_length = text.size();

  // 3: TP-MTI SMS-SUBMIT, TP-UDHI, TP-SRR, TP-VPF relative, TP-RP.
  unsigned first = 0x01;
  // In flags, 0x02 requests a status report and 0x01 sets the reply path. A header, a report
  // request and a validity together give 0x71.
  if (header_present) first |= 0x40;
  if (flags & 0x02) first |= 0x20;
  if (has_validity) first |= 0x10;
  if (flags & 0x01) first |= 0x80;
  AppendOctet(&text, first);

  // 4: TP-MR.
  AppendOctet(&text, zero_mr ? 0u : NextMessageReference());

  // 5-6: TP-DA, TP-PID, TP-DCS.
  text += AddressField(recipient);
  AppendOctet(&text, pid);
  AppendOctet(&text, dcs);

  // 7: TP-VP, relative.
  if (has_validity) {
    unsigned vp;
    // The largest unit given decides and smaller ones are ignored. 2 days give 168, 40 days are
    // capped to 196, and 24 hours give 12 * 2 + 143 = 167, the same as 1 day.
    if (days) {
      vp = unsigned(days > 30 ? 30 : days) + 166;
    } else if (hours >= 12) {
      vp = unsigned(hours - 12) * 2 + 143;
    } else if (hours) {
      vp = unsigned(hours * 60 + 4) / 5;
    } else {
      vp = unsigned(minutes + 4) / 5;
    }
    AppendOctet(&text, vp);
  }

  // 8-10: TP-UDL and TP-UD.
  const size_t udl_position = text.size();
  // A placeholder, overwritten once the user data is appended: the length counts septets for GSM
  // 7-bit and octets otherwise.
  text += "00";
  unsigned udl = 0;
  if (text_mode && gsm7) {
    // 160 septets pack into 140 octets, which is 280 hex digits and a terminator.
    char packed[2 * kMaxUserDataOctets + 4];
    PackGsm7Hex(septets, septet_count, packed, sizeof packed, 0);
    text += packed;
    udl = unsigned(septet_count);
  } else if (text_mode) {
    for (const char* p = user_data; *p; ++p) AppendOctet(&text, static_cast<unsigned char>(*p));
    udl = unsigned(std::strlen(user_data));
  } else {
    text += hex_data;
    unsigned octets = unsigned(hex_data.size() / 2);
    udl = octets;
    if (gsm7 && octets >= 1) {
      // The header's first octet counts those after it, so one is added for itself.
      unsigned header_octets = unsigned(HexDigitValue(hex_data[0]) * 16 + HexDigitValue(hex_data[1])) + 1;
      if (header_present && header_octets == octets) {
        // The header alone: a septet boundary needs one more octet when the
        // header leaves more than one fill bit's worth of a septet open.
        if (octets % 7 > 1) {
          text += "00";
          ++octets;
        }
        udl = octets * 8 / 7;
      } else {
        udl = octets * 8 / 7;
        // The count is a multiple of 8 only when the octets are a multiple of 7: then 7 octets may
        // hold 8 septets, or 7 and seven spare bits. The eighth septet is the upper seven bits of
        // the last octet, so "00" and "01" both mean it is 0, and 8 becomes 7.
        if (udl != 0 && udl % 8 == 0) {
          // Seven spare bits of 0 (or a lone 1) at the end are fill, not an
          // at sign.
          std::string last = text.substr(text.size() - 2);
          if (last == "00" || last == "01") --udl;
        }
      }
    }
  }
  text[udl_position] = HexNibbleChar(0, udl);
  text[udl_position + 1] = HexNibbleChar(1, udl);

  // Using >= keeps room for the terminator.
  if (!pdu || text.size() >= pdu_size) {
    SetError(error, error_size, "PDU buffer too small");
    return 0;
  }
  std::memcpy(pdu, text.c_str(), text.size() + 1);
  if (tpdu_length) *tpdu_length = int32_t((text.size() - smsc_part_length) / 2);
  return 1;
}

// Any output may be null; the others are set, to 0 where the header has no such element. The
// result is 1 only when part count and part number are both non-zero, so ports can be filled in
// although 0 is returned. Of repeated elements the last one wins.
int ParseUDH(const char* udh, uint8_t* reference, uint8_t* part_count, uint8_t* part_number,
             uint16_t* destination_port, uint16_t* source_port) {
  uint8_t ref = 0, count = 0, number = 0;
  uint16_t destination = 0, source = 0;
  if (udh && *udh) {
    const char* p = udh;
    unsigned header_length = 0;
    if (IsHexDigitChar(*p)) header_length = unsigned(HexDigitValue(*p++)) << 4;
    if (IsHexDigitChar(*p)) header_length |= unsigned(HexDigitValue(*p++));
    // Keeps the stated length within the octets array.
    if (header_length > 149) header_length = 149;

    uint8_t octets[149];
    unsigned have = 0;
    // Reading stops at the first character that is not a hex digit, so have may end below
    // header_length. A single last digit becomes the high nibble.
    while (have < header_length && IsHexDigitChar(*p)) {
      unsigned value = unsigned(HexDigitValue(*p++)) << 4;
      if (IsHexDigitChar(*p)) value |= unsigned(HexDigitValue(*p++));
      octets[have++] = uint8_t(value);
    }

    // An element needs its identifier and length octets, which also keeps the subtraction for
    // available from going below 0.
    for (unsigned i = 0; i < header_length && i + 1 < have;) {
      unsigned id = octets[i];
      unsigned n = octets[i + 1];
      const uint8_t* v = octets + i + 2;
      unsigned available = have - (i + 2);
      if (id == 0x00 && n >= 3 && available >= 3) {
        ref = v[0];
        count = v[1];
        number = v[2];
      } else if (id == 0x08 && n >= 4 && available >= 4) {
        // Only the low octet of a 16-bit reference is returned: 08 04 01 2A 03 02 gives reference
        // 0x2A, 3 parts, number 2.
        ref = v[1];
        count = v[2];
        number = v[3];
      } else if (id == 0x05 && n >= 2 && available >= 2) {
        // Ports are stored high octet first, so 0B 84 is 2948. A two-octet element leaves the
        // source port as it was.
        destination = uint16_t(v[0] << 8 | v[1]);
        if (n >= 4 && available >= 4) source = uint16_t(v[2] << 8 | v[3]);
      }
      // The step is at least 2, so the loop ends even when the length octets are 0.
      i += n + 2;
    }
  }
  if (reference) *reference = ref;
  if (part_count) *part_count = count;
  if (part_number) *part_number = number;
  if (destination_port) *destination_port = destination;
  if (source_port) *source_port = source;
  return count != 0 && number != 0;
}
