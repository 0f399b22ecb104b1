// The message encoder and the two client entries that send what it builds:
// SMPPSubmitMessage waits for the answer and records the SMSC's message id
// for receipts; SMPPSubmitMessageAsync hands the caller's record to the
// socket's list of windowed submits (smpp/asyncq.h) instead.

#include "smpp/submit.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "smpp/asyncq.h"
#include "smpp/charmaps.h"
#include "smpp/msgref.h"
#include "smpp/options.h"
#include "smpp/pducodec.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/smppdebug.h"
#include "smpp/transport.h"
#include "smpp/validity.h"

namespace {

// Caps the septets taken from one message. Text beyond it is cut, not refused, while hex data sent
// as octets is limited by the room in the PDU buffer instead.
constexpr int kMaxSeptets = 4095;
constexpr size_t kSeptetBufferSize = kMaxSeptets + 2;
// A header that agrees with its length octet takes at most 1 + 255 = 256 octets, so whatever gets
// parsed fits with room to spare. Longer text is only carried along whole.
constexpr size_t kMaxUdhOctets = 512;
constexpr size_t kMaxDataOctets = kSmppEncoderPduSize;
// Above these the user data travels in message_payload.
constexpr size_t kShortMessageOctets = 140;
// Used where each octet carries one septet or character. Packed and binary data is measured
// against the octet limit instead.
constexpr size_t kShortMessageSeptets = 160;
// deliver_sm carries its user data in short_message alone.
constexpr size_t kDeliverShortMessageMax = 255;
constexpr size_t kAddressMax = 149;
constexpr size_t kOptionServiceTypeMax = 249;
constexpr size_t kOptionLocalUserMax = 249;
constexpr size_t kOptionValidityMax = 4095;
constexpr size_t kOptionNameMax = 99;
constexpr size_t kOptionItemValueMax = 99;
constexpr size_t kRouteInfoMax = 99;
constexpr size_t kValidityPeriodMax = 99;
// One less than the buffer size, which leaves room for the closing NUL.
constexpr size_t kMessageIdMax = SMPP_MESSAGE_ID_SIZE - 1;

constexpr char kOptionPrefix[] = "SMPPOption_";

// Returns -1 for a character that is not a hex digit, so callers must test the sign before using
// the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Octets of a hex text, two digits each; a character that is not a hex
// digit counts as 0, a last odd digit as the high half of an octet. False
// when the text needs more than max octets. *well_formed tells whether the
// text was pairs of hex digits only.
bool HexToOctets(const char* text, uint8_t* out, size_t max, size_t* count, bool* well_formed) {
  const size_t length = strlen(text);
  // Rounds up, so an odd last digit still gets an octet: "ABC" gives two octets, AB and C0, and is
  // marked as not well formed.
  const size_t octets = (length + 1) / 2;
  *count = 0;
  *well_formed = (length % 2) == 0;
  // Nothing has been written yet and the count is still 0, so a refused text leaves the output
  // buffer as it was.
  if (octets > max) return false;
  for (size_t i = 0; i < octets; ++i) {
    int high = HexValue(text[2 * i]);
    int low = 2 * i + 1 < length ? HexValue(text[2 * i + 1]) : 0;
    if (high < 0 || low < 0) *well_formed = false;
    out[i] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
  }
  *count = octets;
  return true;
}

// The user data header as the caller gave it, and what it says.
struct ParsedUdh {
  // Not initialised. Only the first Count octets mean anything, and the same holds for Other and
  // OtherCount.
  uint8_t Octets[kMaxUdhOctets];
  size_t Count = 0;
  bool HasPort = false;
  unsigned DestinationPort = 0;
  unsigned OriginatorPort = 0;
  bool HasConcat = false;
  unsigned Reference = 0;
  unsigned Total = 0;
  unsigned Number = 0;
  // The elements other than concatenation and ports, whole, behind a length
  // octet of their own.
  bool HasOther = false;
  uint8_t Other[kMaxUdhOctets];
  size_t OtherCount = 0;
};

// False when the text is too long to be a header. A header whose length
// octet does not match its text, or whose elements run past it, is kept
// whole but not parsed: no ports, no concatenation, no other elements.
bool ParseUdh(const char* text, ParsedUdh* u) {
  bool well_formed = false;
  if (!HexToOctets(text, u->Octets, kMaxUdhOctets, &u->Count, &well_formed)) return false;
  const size_t length = strlen(text);
  // The first two digits are the length octet itself, so the rest must be twice its value:
  // "0605040B8423F0" has 14 digits and 6 * 2 = 14 - 2. The length test comes first because an
  // empty text leaves Octets[0] unset.
  if (length <= 2 || !well_formed || static_cast<size_t>(u->Octets[0]) * 2 != length - 2) return true;

  // Elements are collected in a separate object and copied over only after the whole header has
  // parsed. A broken element near the end therefore cannot leave ports or concatenation from the
  // earlier ones behind.
  ParsedUdh found;
  const uint8_t* o = u->Octets;
  const size_t end = 1 + static_cast<size_t>(o[0]);
  // Index 0 is kept free for the length octet, which is known only once all elements have been
  // seen.
  size_t other = 1;
  for (size_t p = 1; p < end;) {
    if (end - p < 2) return true;
    const unsigned id = o[p];
    const size_t element_length = o[p + 1];
    // The check above guarantees that end - p is at least 2, so this unsigned subtraction cannot
    // wrap.
    if (element_length > end - p - 2) return true;
    const uint8_t* v = o + p + 2;
    // Concatenation with a one-octet reference: the element 00 03 A7 02 01 reads as reference
    // 0xA7, part 1 of 2.
    if (id == 0x00 && element_length >= 3) {
      found.HasConcat = true;
      found.Reference = v[0];
      found.Total = v[1];
      found.Number = v[2];
    } else if (id == 0x08 && element_length >= 4) {
      found.HasConcat = true;
      // The two-octet reference is big-endian, which moves the total and the part number one octet
      // further than in the short form.
      found.Reference = (static_cast<unsigned>(v[0]) << 8) | v[1];
      found.Total = v[2];
      found.Number = v[3];
    } else if (id == 0x05 && element_length >= 4) {
      found.HasPort = true;
      // Destination comes first, then originator, both big-endian: 05 04 0B 84 23 F0 gives
      // destination 2948 and originator 9200.
      found.DestinationPort = (static_cast<unsigned>(v[0]) << 8) | v[1];
      found.OriginatorPort = (static_cast<unsigned>(v[2]) << 8) | v[3];
    } else {
      // An element with a known id but too little data also lands here, so it is passed on
      // unchanged instead of being dropped.
      found.HasOther = true;
      memcpy(found.Other + other, o + p, 2 + element_length);
      other += 2 + element_length;
    }
    p += 2 + element_length;
  }
  u->HasPort = found.HasPort;
  u->DestinationPort = found.DestinationPort;
  u->OriginatorPort = found.OriginatorPort;
  u->HasConcat = found.HasConcat;
  u->Reference = found.Reference;
  u->Total = found.Total;
  u->Number = found.Number;
  u->HasOther = found.HasOther;
  if (found.HasOther) {
    // The length octet does not count itself: with elements of 4 and 5 octets, other is 10 and the
    // value stored is 9.
    found.Other[0] = static_cast<uint8_t>(other - 1);
    memcpy(u->Other, found.Other, other);
    u->OtherCount = other;
  }
  return true;
}

// Returns a pointer into the given text, so the result lives only as long as that text. One
// leading plus is dropped, not several.
const char* WithoutPlus(const char* address) { return address[0] == '+' ? address + 1 : address; }

// At most max characters of text.
std::string CutText(const char* text, size_t max) { return std::string(text, strnlen(text, max)); }

// Type of number and numbering plan for both addresses, already settled from settings and address
// forms. The record takes them as they are, and the callback number reuses the source pair.
struct AddressTypes {
  int SourceTon = 0;
  int SourceNpi = 0;
  int DestTon = 0;
  int DestNpi = 0;
};

// Settings win; otherwise the sender's form decides: letters 5/0, a short
// code 3/0, "+" and digits 1/1, other digits 0/1, none 0/0.
AddressTypes AddressRule(const SmppSettings& cfg, const char* sender, const char* recipient) {
  // The plus is set aside before the digit test so that "+4912" is not taken for letters. An empty
  // sender has no non-digit either and ends up as 0/0.
  const char* s = WithoutPlus(sender);
  bool all_digits = true;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') all_digits = false;
  }
  const bool alphanumeric = s[0] != '\0' && !all_digits;
  // A number with a plus is never a short code, however short. With a limit of 5, "12345" becomes
  // 3/0 while "123456" becomes 0/1.
  const bool short_code = !alphanumeric && sender[0] != '\0' && sender[0] != '+' &&
                          strlen(sender) <= static_cast<size_t>(cfg.MaxSMPPShortCodeLen);
  AddressTypes a;
  int value = cfg.SourceTON;
  a.SourceTon = value != kSmppAutomatic ? value
                : alphanumeric          ? 5
                : short_code            ? 3
                : sender[0] == '+'      ? 1
                                        : 0;
  value = cfg.SourceNPI;
  a.SourceNpi = value != kSmppAutomatic ? value : (alphanumeric || short_code) ? 0 : sender[0] ? 1 : 0;
  value = cfg.DestTON;
  // The recipient is judged by its plus alone, and its numbering plan below defaults to 1 whatever
  // it looks like.
  a.DestTon = value != kSmppAutomatic ? value : recipient[0] == '+' ? 1 : 0;
  value = cfg.DestNPI;
  a.DestNpi = value != kSmppAutomatic ? value : 1;
  return a;
}

// The first match wins: the disabling setting, the forced receipt or the message's request, the
// message's failure-only request, then the two defaults. 1 asks for a receipt in either outcome, 2
// for one on failure only.
int RegisteredDelivery(const SmppSettings& cfg, int flags) {
  if (cfg.DisableDeliveryReceipt) return 0;
  int value = 0;
  if ((cfg.DeliveryReceiptFlag & 0xFF) != 0 || (flags & SMPP_FLAG_RECEIPT_REQUESTED)) {
    value = 1;
  } else if (flags & SMPP_FLAG_FAILURE_RECEIPT) {
    value = 2;
  } else if (cfg.DefaultDelReceipt) {
    value = 1;
  } else if (cfg.DefaultNonDelReceipt) {
    value = 2;
  }
  // Added only when a receipt is asked for, so a message without one stays at 0. A setting of 16
  // turns 1 into 17.
  if (value) value += cfg.IntermediateNotification;
  return value;
}

// The message_state of a receipt: en route, undeliverable, else delivered.
unsigned ReceiptMessageState(int flags) {
  // En route is tested first, so it wins when the failed flag is set as well.
  if (flags & SMPP_FLAG_RECEIPT_ENROUTE) return 1;
  if (flags & SMPP_FLAG_RECEIPT_FAILED) return 5;
  return 2;
}

// The septets of packed data (hex), read after a header of phase octets,
// cut to truncate when that is not 0.
int UnpackSeptets(const char* hex, int phase, int truncate, uint8_t* septets) {
  // The capacity goes in and the number of septets comes out through the same variable, hence the
  // checks on it afterwards.
  int count = kMaxSeptets;
  UnpackGsm7Hex(hex, septets, kSeptetBufferSize, &count, phase);
  if (count < 0) count = 0;
  if (truncate > 0 && count > truncate) count = truncate;
  return count;
}

// Septets in the SMSC's alphabet: Windows-1252 characters for an SMSC that
// reads ISO-8859-1, the Telstra or Roman-8 octets for DCS 0 on such an
// SMSC, else the septets themselves. Returns the octets written (at most
// kMaxSeptets).
size_t SeptetsForSmsc(const uint8_t* septets, int count, SmscCharset charset, int dcs,
                      uint8_t* out) {
  if (charset == SmscCharset::Latin1) {
    // Sized for four UTF-8 octets per septet plus the NUL. The conversion to Windows-1252 then
    // happens in place in the same buffer.
    char text[4 * kMaxSeptets + 1];
    GSMToUTF8(septets, count, text, sizeof text);
    UTF8ToCP1252(text, sizeof text);
    // The text ends at its first NUL, and the bound keeps the copy within the caller's buffer. The
    // result can be shorter than count, since an escape pair such as the euro sign becomes one
    // character.
    size_t length = strnlen(text, kMaxSeptets);
    memcpy(out, text, length);
    return length;
  }
  size_t length = static_cast<size_t>(count);
  memcpy(out, septets, length);
  // Both conversions replace octets in place and keep the length. Any other data coding sends the
  // septets untouched.
  if (dcs == 0 && charset == SmscCharset::Telstra) GsmToTelstraCharset(out, length);
  if (dcs == 0 && charset == SmscCharset::Roman8) GsmToRoman8(out, length);
  return length;
}

// Each "SMPPOption_name=value" item of the options ('; '-separated): name
// up to "=" and value up to ";" (leading blanks skipped), at most 99
// characters each.
template <typename Fn>
void ForEachOptionItem(const char* options, bool with_prefix, Fn fn) {
  const char* p = options;
  while (*p) {
    const char* end = strchr(p, ';');
    if (!end) end = p + strlen(p);
    const char* item = SkipBlanks(p);
    // Items in a message's options need the prefix, while those in the default options setting are
    // bare names, for which the prefix length is 0.
    const size_t prefix = with_prefix ? sizeof kOptionPrefix - 1 : 0;
    // At least one character must follow the prefix, and the match has to sit at the very start of
    // the item. A prefix found further along does not count.
    if (item < end && static_cast<size_t>(end - item) > prefix &&
        (!with_prefix || FindNoCaseInBuffer(item, kOptionPrefix, prefix) == item)) {
      const char* name = item + prefix;
      const char* equals = static_cast<const char*>(memchr(name, '=', static_cast<size_t>(end - name)));
      // An item without "=" or with an empty name is skipped without notice.
      if (equals && equals > name) {
        char name_text[kOptionNameMax + 1];
        CopyBoundedN(name_text, name, static_cast<size_t>(equals - name), sizeof name_text);
        const char* value = SkipBlanks(equals + 1);
        char value_text[kOptionItemValueMax + 1] = "";
        // An empty value is still reported: "SMPPOption_a=7; SMPPOption_b=" calls fn with "a", "7"
        // and then with "b", "".
        if (value < end) CopyBoundedN(value_text, value, static_cast<size_t>(end - value), sizeof value_text);
        fn(name_text, value_text);
      }
    }
    // Steps over the semicolon but stays on the closing NUL, which ends the loop instead of
    // running past the text.
    p = *end ? end + 1 : end;
  }
}

// Leading decimal digits, 0 when there are none.
uint32_t DecimalValue(const char* text) {
  // Unsigned, so an overlong number wraps instead of being undefined. Reading stops at the first
  // non-digit, so "12abc" is 12.
  uint32_t value = 0;
  for (const char* p = SkipBlanks(text); *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  return value;
}

// One optional parameter named in [SMPPOptions] (or built in); an unknown
// name or a tag of 0 adds nothing.
void AppendNamedOption(SmppTlvList& tlvs, const SmppSettings& cfg, const char* name, const char* value) {
  char entry[256];
  LookupSmppOptionIn(cfg.Ini, name, entry, sizeof entry);
  int tag = 0;
  int length = 0;
  char type[kSmppOptionTextMax + 1] = "";
  if (!ParseSmppOptionEntry(entry, &tag, type, sizeof type, &length)) return;
  const uint16_t t = static_cast<uint16_t>(tag);
  const size_t value_length = strlen(value);
  if (CompareTextNoCase(type, "String") == 0) {
    if (length > 0) {
      // A fixed length: the text cut to it or padded with NULs.
      std::string fixed(value, value_length < static_cast<size_t>(length) ? value_length : static_cast<size_t>(length));
      fixed.resize(static_cast<size_t>(length), '\0');
      AddSmppTlvOctets(tlvs, t, fixed.data(), fixed.size());
    } else {
      AddSmppTlvOctets(tlvs, t, value, value_length);
    }
  } else if (CompareTextNoCase(type, "Integer") == 0) {
    const uint32_t number = DecimalValue(value);
    // Without a configured length the value picks the width: 255 takes one octet, 256 takes two. A
    // configured length of 1 keeps the low octet only, so 300 is sent as 44.
    if (length == 1 || (length == 0 && number <= 255)) {
      AddSmppTlvInt8(tlvs, t, number & 0xFF);
    } else {
      AddSmppTlvInt16(tlvs, t, number & 0xFFFF);
    }
  } else if (CompareTextNoCase(type, "HexString") == 0) {
    // With a fixed length the octets are cut or zero-filled: "0A1B" at length 3 gives 0A 1B 00.
    // Without one a last odd digit is dropped, unlike in HexToOctets, where it becomes a high
    // half.
    const size_t octets = length > 0 ? static_cast<size_t>(length) : value_length / 2;
    std::string bytes(octets, '\0');
    for (size_t i = 0; i < octets && 2 * i + 1 < value_length; ++i) {
      int high = HexValue(value[2 * i]);
      int low = HexValue(value[2 * i + 1]);
      bytes[i] = static_cast<char>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    }
    AddSmppTlvOctets(tlvs, t, bytes.data(), bytes.size());
  } else {
    // Any other type is sent as a NUL-terminated string, and the configured length plays no part.
    AddSmppTlvCString(tlvs, t, value);
  }
}

int Refuse(SmppMessageRecord* out, const char* why) {
  out->Refusal = why;
  return kSmppStatusInvalidMessageLength;
}

// A text setting into a buffer, cut to size - 1.
void CopySetting(const std::string& value, char* out, size_t size) {
  CopyBoundedN(out, value.data(), value.size(), size);
}

}  // namespace

// Leaves out empty when the key is absent, so callers need only test the first character. The key
// is passed with its "=", and the value runs to the next semicolon or the end of the text. Both
// max and the buffer size limit it.
void SmppOptionValue(const char* options, const char* key, size_t max, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  const char* at = FindAfterNoCase(options ? options : "", key);
  if (!at) return;
  at = SkipBlanks(at);
  const char* end = strchr(at, ';');
  size_t length = end ? static_cast<size_t>(end - at) : strlen(at);
  if (length > max) length = max;
  CopyBoundedN(out, at, length, size);
}

// Settles the data coding first, then the header, then which of the three PDU kinds to use, and
// builds the user data before touching Sm or Data. Later steps depend on that order, since the
// final data coding decides how the data is read. Returns 0, or a status with the reason in
// Refusal. The sequence number is left to the caller, and m.Data may be modified.
int MakeSmppMessageRecord(SmppEncoderRole role, const SmppSettings& cfg, const char* link,
                          const SmppOutboundMessage& m, SmppMessageRecord* out) {
  if (!link) link = "";
  const bool server = role == SmppEncoderRole::Deliver;
  // Only a client with a named link gets the data coding and protocol id overrides and the text
  // truncation.
  const bool client_link = !server && link[0] != '\0';
  const char* options = m.Options ? m.Options : "";
  const char* sender = m.Sender ? m.Sender : "";
  const char* recipient = m.Recipient ? m.Recipient : "";
  const char* udh = m.Udh ? m.Udh : "";
  const char* receipted_id = m.MessageId ? m.MessageId : "";
  // A writable array instead of a literal, because data is a pointer to non-const that the padding
  // step below writes through.
  char empty_data[1] = "";
  char* data = m.Data ? m.Data : empty_data;
  out->Refusal = nullptr;
  out->Padded = false;
  out->LocalUser[0] = '\0';

  // Data coding and protocol id. Message classes 0-3 of the old coding
  // group travel in the group that every SMSC reads.
  int dcs = m.Dcs & 0xFF;
  int pid = m.Pid & 0xFF;
  // Windowed submits are remapped whatever the setting says. The other two roles follow it.
  if (role == SmppEncoderRole::SubmitWindowed || cfg.RemapMessageClassDCS) {
    if (dcs >= 0x10 && dcs <= 0x13) {
      // Keeps the class in the low two bits: 0x12 becomes 0xF2. The 0x18 to 0x1B codes below lose
      // their class and become plain 0x08.
      dcs = 0xF0 | (dcs & 0x03);
    } else if (dcs >= 0x18 && dcs <= 0x1B) {
      dcs = 0x08;
    }
  }
  if (server || client_link) {
    // The kind is judged after the class remapping. The replacement also steers the rest of the
    // function, since seven_bit and the alphabet conversions read the new value. A negative
    // setting leaves the coding alone.
    const int replacement = IsUCS2DCS(static_cast<unsigned>(dcs))    ? cfg.UnicodeDCS
                            : IsGSM7BitDCS(static_cast<unsigned>(dcs)) ? cfg.TextDCS
                                                                      : cfg.BinaryDCS;
    if (replacement >= 0) dcs = replacement;
    // Only a protocol id of 0 counts as not given, so a default never overrides one that the
    // message sets.
    if (pid == 0) {
      const int default_pid = cfg.DefaultPID;
      if (default_pid >= 0) pid = default_pid;
    }
  }

  // Options.
  char service_type[kOptionServiceTypeMax + 1];
  SmppOptionValue(options, "ServiceType=", kOptionServiceTypeMax, service_type, sizeof service_type);
  char validity[kValidityPeriodMax + 1] = "";
  char route_info[kRouteInfoMax + 1] = "";
  if (server) {
    SmppOptionValue(options, "SMSCRouteInfo=", kRouteInfoMax, route_info, sizeof route_info);
  } else {
    SmppOptionValue(options, "LocalUser=", kOptionLocalUserMax, out->LocalUser, sizeof out->LocalUser);
    char given[kOptionValidityMax + 1];
    SmppOptionValue(options, "Validity=", kOptionValidityMax, given, sizeof given);
    ValidityToSmppRelative(given, validity, sizeof validity);
  }
  // Reached when the option is missing or converts to nothing, and for every delivery, since the
  // server branch does not read the Validity option.
  if (!validity[0]) CopySetting(cfg.ValidityPeriod, validity, sizeof validity);

  const int truncate = client_link ? cfg.TruncateText : 0;
  SmscCharset charset = cfg.Charset;
  // Deliveries to clients know only the IA5 and ISO-8859-1 SMSCs.
  if (server && (charset == SmscCharset::Telstra || charset == SmscCharset::Roman8)) {
    charset = SmscCharset::None;
  }
  const bool charset_default = cfg.SMSCCharsetDefault;
  const bool has_udh = udh[0] != '\0';
  // A header forces the data to be read as hex, even when the caller did not flag it as binary.
  const bool binary = m.Binary != 0 || has_udh;
  const bool seven_bit = IsGSM7BitDCS(static_cast<unsigned>(dcs)) != 0;

  ParsedUdh parsed;
  if (!ParseUdh(udh, &parsed)) return Refuse(out, "User data header too long, message not sent");
  // Packed septets start at the next septet boundary after the header. Eight bits leave remainder
  // 1 when divided by 7, so the octet count modulo 7 gives the offset: 6 octets are 48 bits, 6
  // past a boundary, and one fill bit follows.
  const size_t udh_phase = parsed.Count % 7;

  const AddressTypes address = AddressRule(cfg, sender, recipient);
  const int registered = RegisteredDelivery(cfg, m.Flags);
  out->RegisteredDelivery = registered;
  // Kept apart from dcs on purpose: the value sent may become 1 or 3, while the conversions below
  // still have to see the original 0.
  int data_coding = dcs;
  if (dcs == 0 && !charset_default) {
    if (charset == SmscCharset::IA5) data_coding = 1;
    if (charset == SmscCharset::Latin1) data_coding = 3;
  }

  enum class Kind { DataSm, TlvSubmit, PlainSubmit };
  Kind kind = Kind::PlainSubmit;
  const bool wap = CompareTextNoCase(service_type, "WAP") == 0;
  // data_sm carries no user data header here, only ports and concatenation as parameters. A header
  // with further elements is therefore kept out of this kind, as those elements would be lost.
  if (!server && (cfg.WDPAdaptation || wap) && !parsed.HasOther && parsed.HasPort) {
    kind = Kind::DataSm;
  } else if (cfg.UseTLV && (parsed.HasPort || parsed.HasConcat)) {
    kind = Kind::TlvSubmit;
  }

  // The user data, built here and placed in short_message or
  // message_payload below.
  // A header and the septets of one message always fit.
  static_assert(kMaxDataOctets >= 2 * kMaxUdhOctets + kSeptetBufferSize);
  uint8_t user_data[kMaxDataOctets];
  size_t user_length = 0;
  bool in_payload = false;
  uint8_t septets[kSeptetBufferSize];
  // Either takes all the octets or changes nothing. Calls that ignore the result add only a header
  // and one message's septets, which the assertion above shows to fit.
  auto append = [&](const uint8_t* octets, size_t count) -> bool {
    if (count > sizeof user_data - user_length) return false;
    memcpy(user_data + user_length, octets, count);
    user_length += count;
    return true;
  };
  // The caller's hex data as octets, appended; false when too long.
  auto append_data_octets = [&]() -> bool {
    size_t count = 0;
    bool well_formed = false;
    // Writes directly behind what is already there, and the length advances only on success.
    if (!HexToOctets(data, user_data + user_length, sizeof user_data - user_length, &count, &well_formed)) {
      return false;
    }
    user_length += count;
    return true;
  };
  constexpr char kTooLong[] = "Message too long for one PDU, not sent";

  if (kind == Kind::DataSm) {
    if (seven_bit) {
      // The septets go out one per octet in the GSM alphabet. This kind skips the SMSC's own
      // alphabet.
      int count = UnpackSeptets(data, static_cast<int>(udh_phase), truncate, septets);
      append(septets, static_cast<size_t>(count));
    } else if (!append_data_octets()) {
      return Refuse(out, kTooLong);
    }
    in_payload = true;
  } else if (kind == Kind::TlvSubmit) {
    // Ports and concatenation move to optional parameters, so only the remaining elements stay in
    // front of the data. The header bit in esm_class is set below under the same condition.
    if (parsed.HasOther) append(parsed.Other, parsed.OtherCount);
    if (seven_bit) {
      int count = UnpackSeptets(data, static_cast<int>(udh_phase), truncate, septets);
      uint8_t converted[kSeptetBufferSize];
      size_t length = SeptetsForSmsc(septets, count, charset, dcs, converted);
      append(converted, length);
    } else if (!append_data_octets()) {
      return Refuse(out, kTooLong);
    }
    in_payload = true;
  } else if (binary && seven_bit &&
             (server ? !cfg.LongSMSPacked
                     : cfg.LongSMSAlt && !(dcs != 0 && cfg.GSMPackLongSMSWithMessageClass))) {
    // Packed text sent as one septet per octet.
    append(parsed.Octets, parsed.Count);
    // The header in front stays whole and is not converted. Its octets count toward the limit
    // below, so 7 header octets leave room for 153 characters before message_payload is used.
    int count = UnpackSeptets(data, static_cast<int>(udh_phase), truncate, septets);
    uint8_t converted[kSeptetBufferSize];
    size_t length = SeptetsForSmsc(septets, count, charset, dcs, converted);
    append(converted, length);
    in_payload = !server && user_length > kShortMessageSeptets;
  } else if (binary) {
    // Applies to packed text that leaves for an SMSC. Deliveries keep the data exactly as given.
    if (!server && seven_bit && data[0] != '\0') {
      // Packed septets that end on an octet boundary with a last septet of
      // 0 read like padding: the last septet becomes a space.
      size_t digits = strlen(data);
      size_t data_octets = (digits + 1) / 2;
      // Seven octets hold exactly eight septets, so only a total divisible by 7 ends on a septet
      // boundary. Fourteen digits without a header, for instance, are 7 octets.
      if (digits >= 2 && digits % 2 == 0 && (parsed.Count + data_octets) % 7 == 0) {
        int last = (HexValue(data[digits - 2]) << 4) | HexValue(data[digits - 1]);
        if (HexValue(data[digits - 2]) >= 0 && HexValue(data[digits - 1]) >= 0 && (last == 0x00 || last == 0x01)) {
          out->Padded = true;
          // The upper seven bits of the last octet are the last septet, and bit 0 belongs to the
          // one before it. A space, 0x20, shifted up by one is 0x40, so 00 becomes 40 and 01
          // becomes 41. The digits are rewritten in the caller's own buffer.
          const unsigned fixed = static_cast<unsigned>((last & 1) | 0x40);
          data[digits - 2] = HexDigitChar(fixed >> 4);
          data[digits - 1] = HexDigitChar(fixed & 0x0F);
        }
      }
    }
    append(parsed.Octets, parsed.Count);
    if (!append_data_octets()) return Refuse(out, kTooLong);
    in_payload = !server && user_length > kShortMessageOctets;
  } else {
    int count = kMaxSeptets;
    UTF8ToGSM(data, septets, sizeof septets, &count);
    if (count > kMaxSeptets) count = kMaxSeptets;
    if (truncate > 0 && count > truncate) count = truncate;
    if (cfg.GSMPack) {
      char packed[2 * kSeptetBufferSize + 1];
      // Phase 0 is right because no header can be present here: one would have made the message
      // binary.
      PackGsm7Hex(septets, count, packed, sizeof packed, 0);
      size_t octets = 0;
      bool well_formed = false;
      HexToOctets(packed, user_data, sizeof user_data, &octets, &well_formed);
      // Nothing has been added in this branch before, so the packed octets start the user data and
      // the length is set, not increased.
      user_length = octets;
      in_payload = !server && user_length > kShortMessageOctets;
    } else if (charset == SmscCharset::Latin1) {
      // Starts again from the original text instead of the septets, so characters known to
      // Windows-1252 but not to the GSM alphabet do not have to pass through it.
      char text[kMaxDataOctets];
      CopyBounded(text, data, sizeof text);
      UTF8ToCP1252(text, sizeof text);
      size_t length = strnlen(text, kMaxSeptets);
      // Truncation counts characters here but septets in the other text branches: a euro sign
      // costs 1 here and 2 there.
      if (truncate > 0 && length > static_cast<size_t>(truncate)) length = static_cast<size_t>(truncate);
      append(reinterpret_cast<const uint8_t*>(text), length);
      in_payload = !server && user_length > kShortMessageSeptets;
    } else {
      append(septets, static_cast<size_t>(count));
      if (!server) {
        if (dcs == 0 && charset == SmscCharset::Telstra) GsmToTelstraCharset(user_data, user_length);
        if (dcs == 0 && charset == SmscCharset::Roman8) GsmToRoman8(user_data, user_length);
        // Runs after the alphabet conversion, so it replaces zeros in the octets actually sent. In
        // the GSM alphabet 0 is "@". A setting of 0 switches the replacement off.
        const int null_remap = cfg.NullRemap;
        if (null_remap) {
          for (size_t i = 0; i < user_length; ++i) {
            if (user_data[i] == 0) user_data[i] = static_cast<uint8_t>(null_remap);
          }
        }
      }
      in_payload = !server && user_length > kShortMessageSeptets;
    }
  }
  if (server && kind == Kind::PlainSubmit && user_length > kDeliverShortMessageMax) {
    return Refuse(out, "Message too long for the short_message of one deliver_sm, not sent");
  }

  // The record.
  const uint8_t receipt_bit = server ? 0x04 : 0x08;
  SmppSubmitSm& sm = out->Sm;
  SmppDataSm& data_sm = out->Data;
  // Clears what an earlier use of the record left, above all its optional parameters, since the
  // code below only adds to those. A refusal before this point leaves both structures as they
  // were.
  sm = SmppSubmitSm{};
  data_sm = SmppDataSm{};
  out->IsDataSm = kind == Kind::DataSm;
  // Everything added below goes into the list of the kind being sent, so the later steps need not
  // ask which one that is.
  SmppTlvList& tlvs = kind == Kind::DataSm ? data_sm.Tlvs : sm.Tlvs;
  // Both kinds carry the two addresses alike.
  auto set_addresses = [&](auto& r) {
    r.source_addr_ton = static_cast<uint8_t>(address.SourceTon);
    r.source_addr_npi = static_cast<uint8_t>(address.SourceNpi);
    // The plus is not sent. With automatic settings the type of number, 1, carries that
    // information instead.
    r.source_addr = CutText(WithoutPlus(sender), kAddressMax);
    r.dest_addr_ton = static_cast<uint8_t>(address.DestTon);
    r.dest_addr_npi = static_cast<uint8_t>(address.DestNpi);
    r.destination_addr = CutText(WithoutPlus(recipient), kAddressMax);
  };
  if (kind == Kind::DataSm) {
    data_sm.Header.CommandId = kSmppDataSm;
    data_sm.service_type = "WAP";
    set_addresses(data_sm);
    // No header travels in the data, so its bit stays clear. Reply path and receipt flags are not
    // carried in this kind either.
    data_sm.esm_class = 0;
    data_sm.registered_delivery = static_cast<uint8_t>(registered);
    data_sm.data_coding = static_cast<uint8_t>(data_coding == 0xF5 || data_coding == 0xF7 ? 0x04 : data_coding);
  } else {
    sm.Header.CommandId = server ? kSmppDeliverSm : kSmppSubmitSm;
    const char* sent_service_type = "";
    if (server) {
      // A delivery does not pass "WAP" on as its service type, while any other name goes through
      // unchanged.
      sent_service_type = wap ? "" : service_type;
    } else {
      char ems[kOptionServiceTypeMax + 1] = "";
      // With further header elements present, this setting replaces even a service type the
      // message gave itself. Otherwise the message's own wins, and the general setting fills in
      // only when there is none.
      if (parsed.HasOther) CopySetting(cfg.EMSServiceType, ems, sizeof ems);
      if (ems[0]) {
        CopyBounded(service_type, ems, sizeof service_type);
      } else if (!service_type[0]) {
        CopySetting(cfg.ServiceType, service_type, sizeof service_type);
      }
      sent_service_type = service_type;
    }
    unsigned esm_class = 0;
    // With parameters in use, the bit is set only when elements remain in front of the payload. A
    // plain submit still has its whole header there, parsed or not.
    if (kind == Kind::TlvSubmit ? parsed.HasOther : has_udh) esm_class |= 0x40;
    if (m.Flags & SMPP_FLAG_REPLY_PATH) esm_class |= 0x80;
    if (m.Flags & SMPP_FLAG_IS_RECEIPT) esm_class |= receipt_bit;
    sm.service_type = CutText(sent_service_type, kOptionServiceTypeMax);
    set_addresses(sm);
    sm.esm_class = static_cast<uint8_t>(esm_class);
    sm.protocol_id = static_cast<uint8_t>(pid);
    sm.priority_flag = server ? 0 : static_cast<uint8_t>(cfg.PriorityFlag);
    sm.validity_period = CutText(validity, kValidityPeriodMax);
    sm.registered_delivery = static_cast<uint8_t>(registered);
    sm.data_coding = static_cast<uint8_t>(data_coding);
    if (!in_payload && kind != Kind::TlvSubmit) {
      // One length octet says how long the short message is.
      if (user_length > kSmppShortMessageMax) return Refuse(out, kTooLong);
      sm.short_message.assign(reinterpret_cast<const char*>(user_data), user_length);
    }
  }

  // Optional parameters.
  if (kind != Kind::PlainSubmit) {
    // A plain submit skips these because its header already carries the same values in the user
    // data.
    if (parsed.HasPort) {
      AddSmppTlvInt16(tlvs, kSmppTagSourcePort, parsed.OriginatorPort);
      AddSmppTlvInt16(tlvs, kSmppTagDestinationPort, parsed.DestinationPort);
    }
    if (parsed.HasConcat) {
      AddSmppTlvInt16(tlvs, kSmppTagSarMsgRefNum, parsed.Reference);
      AddSmppTlvInt8(tlvs, kSmppTagSarTotalSegments, parsed.Total);
      AddSmppTlvInt8(tlvs, kSmppTagSarSegmentSeqnum, parsed.Number);
    }
  }
  // When a plain submit is too long, its payload holds the header as well as the text, and
  // short_message stays empty.
  if (in_payload || kind == Kind::TlvSubmit) AddSmppTlvOctets(tlvs, kSmppTagMessagePayload, user_data, user_length);
  // Clients add the receipt parameters to plain submits alone, and a setting can turn them off.
  // That setting has no effect on deliveries.
  const bool receipt_tlvs = server ? kind != Kind::DataSm
                                   : kind == Kind::PlainSubmit && !cfg.IgnoreReceiptTLV;
  if ((m.Flags & SMPP_FLAG_IS_RECEIPT) && receipt_tlvs) {
    AddSmppTlvInt8(tlvs, kSmppTagMessageState, ReceiptMessageState(m.Flags));
    if (receipted_id[0] && !cfg.IgnoreReceiptedMessageID) {
      AddSmppTlvCString(tlvs, kSmppTagReceiptedMessageId, CutText(receipted_id, kMessageIdMax));
    }
  }
  if (server) {
    const int route_tag = cfg.SMSCRouteTLV;
    // Tests for the option itself, not its value, so an option given with an empty value still
    // sends an empty parameter.
    if (route_tag != 0 && FindNoCase(options, "SMSCRouteInfo=")) {
      AddSmppTlvCString(tlvs, static_cast<uint16_t>(route_tag), route_info);
    }
  }
  ForEachOptionItem(options, true, [&](const char* name, const char* value) { AppendNamedOption(tlvs, cfg, name, value); });
  if (!server) {
    char defaults[kDefaultSmppOptionsMax + 1];
    CopySetting(cfg.DefaultSMPPOptions, defaults, sizeof defaults);
    ForEachOptionItem(defaults, false, [&](const char* name, const char* value) {
      // An option the message gives itself wins.
      char given[sizeof kOptionPrefix + kOptionNameMax + 1] = "";
      // The windowed role looks for the prefixed name, the waiting one for the bare "name=". The
      // bare form also matches the prefixed option, since it is the tail of it.
      if (role == SmppEncoderRole::SubmitWindowed) AppendBounded(given, kOptionPrefix, sizeof given);
      AppendBounded(given, name, sizeof given);
      AppendBounded(given, "=", sizeof given);
      if (!FindNoCase(options, given)) AppendNamedOption(tlvs, cfg, name, value);
    });
    if (cfg.GenerateUserMessageReference) {
      // The reference is drawn here, after the refusals above, so a message turned down there does
      // not use one up.
      AddSmppTlvInt16(tlvs, kSmppTagUserMessageReference, NextUserMessageReference(link));
    }
    if (cfg.InsertSenderAsCallbackNum) {
      const char* digits = WithoutPlus(sender);
      // Three leading octets, then the digits: for "+4912" with automatic settings 1, 1, 1 and
      // "4912". It is added with an explicit length because a type or plan of 0 would end a C
      // string early.
      std::string callback = {1, static_cast<char>(address.SourceTon), static_cast<char>(address.SourceNpi)};
      callback.append(digits, strnlen(digits, kAddressMax));
      AddSmppTlvOctets(tlvs, kSmppTagCallbackNum, callback.data(), callback.size());
    }
  }

  return 0;
}

// Turns a message into the octets of one PDU under the given sequence number. Length and LocalUser
// are cleared first, so after a refusal they are empty, while RegisteredDelivery and CommandId may
// not have been set.
int BuildSmppMessagePdu(SmppEncoderRole role, SmppSocket socket, const char* tag, const char* link,
                        uint32_t sequence, const SmppOutboundMessage& message, SmppEncodedMessage* out) {
  if (!link) link = "";
  out->Length = 0;
  out->LocalUser[0] = '\0';
  // The server's settings are those of [SMPP], the link "".
  const std::shared_ptr<const SmppSettings> settings =
      SmppSettingsFor(role == SmppEncoderRole::Deliver ? "" : link);
  SmppMessageRecord record;
  const int refused = MakeSmppMessageRecord(role, *settings, link, message, &record);
  // Logged before the refusal test, because the caller's data was changed even if the message is
  // then turned down.
  if (record.Padded) {
    SmppDebugLogSocket(socket, tag, "Ambiguous message length, appending space character to message");
  }
  if (refused) {
    SmppDebugLogSocket(socket, tag, record.Refusal ? record.Refusal : "Message not sent");
    return refused;
  }
  out->RegisteredDelivery = record.RegisteredDelivery;
  CopyBounded(out->LocalUser, record.LocalUser, sizeof out->LocalUser);
  SmppCodecError error;
  if (record.IsDataSm) {
    record.Data.Header.SequenceNumber = sequence;
    out->CommandId = record.Data.Header.CommandId;
    error = EncodeSmppPdu(record.Data, out->Pdu, sizeof out->Pdu, &out->Length);
  } else {
    record.Sm.Header.SequenceNumber = sequence;
    out->CommandId = record.Sm.Header.CommandId;
    error = EncodeSmppPdu(record.Sm, out->Pdu, sizeof out->Pdu, &out->Length);
  }
  // A PDU that does not encode is reported with the same status as user data that is too long, so
  // callers have one case to handle.
  if (error != SmppCodecError::None) {
    SmppDebugLogSocket(socket, tag, "Message too long for one PDU, not sent");
    return kSmppStatusInvalidMessageLength;
  }
  return 0;
}

// Keeps the callers' pointers without copying, so their texts must outlive the returned message.
// Data may stay null, which the record builder treats as empty.
SmppOutboundMessage MakeSmppOutboundMessage(const char* sender, const char* recipient, int pid,
                                            int dcs, const char* udh, char* data, int flags,
                                            int binary, const char* message_id,
                                            const char* options) {
  SmppOutboundMessage message;
  message.Sender = sender ? sender : "";
  message.Recipient = recipient ? recipient : "";
  message.Pid = pid;
  message.Dcs = dcs;
  message.Udh = udh ? udh : "";
  message.Data = data;
  message.Flags = flags;
  message.Binary = binary;
  message.MessageId = message_id ? message_id : "";
  message.Options = options ? options : "";
  return message;
}

// Sends one encoded PDU and, if answer is given, waits for its response. Without answer it returns
// right after sending, which is how windowed submits use it. 0 means sent, or answered when
// waiting. The SMSC's own status is still to be read from the answer.
int SendSmppMessagePdu(SmppSocket socket, SmppTlsSession session, const char* tag, const char* link,
                       const SmppEncodedMessage& encoded, SmppReadMode mode, const char* account,
                       uint8_t* answer) {
  // Dumped before sending, so a PDU whose transmission fails still shows up in the trace.
  SmppDumpPdu(SmppPduSent, socket, encoded.Length, encoded.Pdu);
  // A partial write counts as a failure too. The length is cast to int because a negative result
  // compared with an unsigned one would look like a large success.
  if (SendData(socket, session, encoded.Pdu, encoded.Length) < static_cast<int>(encoded.Length)) {
    SmppDebugLogSocket(socket, tag, "Error sending data during SMPPSubmitMessage");
    return SMPP_RESULT_SEND_ERROR;
  }
  if (!answer) return 0;
  // Read back from the encoded octets, so the wait uses exactly the command and sequence number
  // that went out.
  const SmppPduHeader request = ReadSmppHeader(encoded.Pdu);
  if (!WaitForResponseSMPP(socket, session, link, &request, answer, GetCommandTimeout(link), mode,
                           account, nullptr)) {
    SmppDebugLogSocket(socket, tag, "SMPP response failed");
    return SMPP_RESULT_NO_RESPONSE;
  }
  // The reader has dumped the response.
  SmppDebugLogSocket(socket, tag, "Got an SMPP response");
  return 0;
}

namespace {

// The status is stored first and Done last with release order, so a thread that reads Done as 1
// with acquire order also sees the status.
void CompleteAtOnce(AsyncSubmitRecord* record, int status) {
  record->Status = status;
  std::atomic_ref<int32_t>(record->Done).store(1, std::memory_order_release);
}

// Shared path of both entries. Without a record it waits and returns the SMSC's status, and with
// one it returns once the PDU is sent and the record is queued.
int SubmitToSmsc(SmppEncoderRole role, SmppSocket socket, SmppTlsSession session, const char* link,
                 const char* sender, const char* recipient, int pid, int dcs, const char* udh,
                 char* data, int flags, int binary, char* message_id,
                 const char* gateway_message_id, const char* options, AsyncSubmitRecord* record) {
  const char* tag = role == SmppEncoderRole::Submit ? "SMPPSubmitMessage" : "SMPPSubmitMessageAsync";
  if (!link) link = "";
  if (!SMPPCheckLinkStatus(socket, session, link)) {
    SmppDebugLogSocket(socket, tag, "Connection is terminated unexpectedly");
    return SMPP_RESULT_SEND_ERROR;
  }
  const uint32_t sequence = NextSequenceNumber(socket);
  DrainSmppInput(socket, session, link, 0, nullptr);

  // message_id is an input here, naming the message that a receipt is about. The PDU is finished
  // before the same buffer is overwritten with the SMSC's id further down.
  const SmppOutboundMessage message = MakeSmppOutboundMessage(sender, recipient, pid, dcs, udh, data, flags,
                                                              binary, message_id, options);
  SmppEncodedMessage encoded;
  const int refused = BuildSmppMessagePdu(role, socket, tag, link, sequence, message, &encoded);
  if (refused) {
    if (record) CompleteAtOnce(record, refused);
    return refused;
  }
  if (record) {
    // All fields are filled in before the record joins the list, and it is not touched here
    // afterwards.
    record->Sequence = sequence;
    record->TrackReceipt = encoded.RegisteredDelivery;
    record->SubmitTime = static_cast<uint32_t>(ClockNowSeconds());
    record->Socket = socket;
    const int sent = SendSmppMessagePdu(socket, session, tag, link, encoded, SmppClientMode, nullptr, nullptr);
    if (sent) {
      // A failed send completes the record on the spot, and only a sent one is queued, so it never
      // waits in the list for an answer to a PDU that failed to go out.
      CompleteAtOnce(record, sent);
    } else {
      AddToSmppSubmitAsyncQ(record);
    }
    return sent;
  }

  uint8_t response[kSmppMaxPduLength];
  const int sent = SendSmppMessagePdu(socket, session, tag, link, encoded, SmppClientMode, nullptr, response);
  if (sent) return sent;
  const SmppPduHeader answer = ReadSmppHeader(response);
  char smsc_id[SMPP_MESSAGE_ID_SIZE] = "";
  ReadSmppResponseMessageId(response, answer.CommandLength, smsc_id, sizeof smsc_id);
  const int status = static_cast<int>(answer.CommandStatus);
  // The id pair is stored only if a later receipt could need it: one was requested, the SMSC
  // accepted the message, the link is named, both ids exist and tracking is on.
  if (encoded.RegisteredDelivery != 0 && status == 0 && link[0] && gateway_message_id &&
      gateway_message_id[0] && smsc_id[0] && GetTrackSMPPReceipts()) {
    SMSCMessageIdAdd(link, smsc_id, gateway_message_id, encoded.LocalUser, message.Sender,
                     message.Recipient);
  }
  // The buffer must hold SMPP_MESSAGE_ID_SIZE characters. It is emptied when the SMSC rejects the
  // message, but keeps its input when sending or waiting fails, as those return earlier.
  if (message_id) {
    message_id[0] = '\0';
    if (status == 0) CopyBounded(message_id, smsc_id, SMPP_MESSAGE_ID_SIZE);
  }
  return status;
}

}  // namespace

extern "C" {

// A null record selects the waiting path. The interface version is accepted but has no influence.
// The data buffer must be writable, since packed text may get its last septet changed in place.
OXEL_EXPORT int SMPPSubmitMessage(SmppSocket socket, SmppTlsSession session, const char* link,
                                  int /*interface_version*/, const char* sender,
                                  const char* recipient, int pid, int dcs, const char* udh,
                                  char* data, int flags, int binary, char* message_id,
                                  const char* gateway_message_id, const char* options) {
  return SubmitToSmsc(SmppEncoderRole::Submit, socket, session, link, sender, recipient, pid, dcs,
                      udh, data, flags, binary, message_id, gateway_message_id, options, nullptr);
}

OXEL_EXPORT int SMPPSubmitMessageAsync(SmppSocket socket, SmppTlsSession session, const char* link,
                                       int /*interface_version*/, const char* sender,
                                       const char* recipient, int pid, int dcs, const char* udh,
                                       char* data, int flags, int binary, char* message_id,
                                       const char* /*gateway_message_id*/, const char* options,
                                       AsyncSubmitRecord* record) {
  // Without a record there is nowhere to put the outcome, so nothing is sent.
  if (!record) return SMPP_RESULT_SEND_ERROR;
  // The gateway's id is not passed on, and this call stores no id pair. The record's TrackReceipt
  // tells whether a receipt was requested.
  return SubmitToSmsc(SmppEncoderRole::SubmitWindowed, socket, session, link, sender, recipient,
                      pid, dcs, udh, data, flags, binary, message_id, nullptr, options, record);
}

}  // extern "C"
