// Decoding of inbound messages into the gateway's message form: addresses
// with "+" for international numbers, text as UTF-8 or binary data as hex,
// the user data header as hex (also rebuilt from port and concatenation
// TLVs), message flags, and the extra-parameter text with everything else.
// On the client side receipts are recognised, their SMSC message id is
// resolved to the gateway's own id and their text rewritten.
//
// Every field is read only inside the PDU's length. Values that the peer
// chooses (service type, option values, route information, receipt ids)
// reach the extra-parameter text with ";", "=" and control characters
// replaced, so a peer can neither end an item nor start one of its own: the
// gateway finds keys anywhere in that text.

#include "smpp/inbound.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "smpp/charmaps.h"
#include "smpp/library.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "smpp/pducodec.h"
#include "smpp/settings.h"
#include "smpp/transport.h"
#include "smpp/validity.h"

namespace {

constexpr size_t kServiceTypeMax = 99;
constexpr size_t kAddressSize = 150;
constexpr size_t kUdhHexSize = 500;
constexpr size_t kDataSize = 8192;
constexpr size_t kMessageIdSize = SMPP_MESSAGE_ID_SIZE;
constexpr size_t kExtraSize = SMPP_EXTRA_PARAMETERS_SIZE;
constexpr size_t kReceivedIdMax = 99;
constexpr size_t kOptionValueMax = 99;
constexpr size_t kSmscMsgIdMax = 100;
constexpr int kMaxSeptets = 4095;

// A value the peer chose, made safe for the extra-parameter text.
void NeutraliseValue(char* text) {
  for (char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == ';' || c == '=') *p = '_';
  }
}

// Adds one item to an extra-parameter text of key=value items separated by
// "; ", which never grows past 249 characters (an item that does not fit is
// cut). The key is the library's own; the value is neutralised.
void AddExtraItem(char* out, const char* key, const char* value) {
  char safe[kExtraSize];
  CopyBounded(safe, value, sizeof safe);
  NeutraliseValue(safe);
  if (out[0]) AppendBounded(out, "; ", kExtraSize);
  AppendBounded(out, key, kExtraSize);
  AppendBounded(out, safe, kExtraSize);
}

void OctetsToHex(const uint8_t* octets, size_t count, char* out, size_t size) {
  size_t at = 0;
  for (size_t i = 0; i < count && at + 2 < size; ++i) {
    out[at++] = HexDigitChar(octets[i] >> 4);
    out[at++] = HexDigitChar(octets[i] & 0x0F);
  }
  out[at] = '\0';
}

bool AnyHighBit(const uint8_t* octets, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (octets[i] & 0x80) return true;
  }
  return false;
}

bool StartsWithIdColon(const char* text) {
  return CharToLower(text[0]) == 'i' && CharToLower(text[1]) == 'd' && text[2] == ':';
}

bool IsLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The receipt id after "id:": up to the first blank or control character.
void IdAfterColon(const char* text, char* out, size_t size) {
  const char* start = text + 3;
  size_t length = 0;
  while (start[length] && static_cast<unsigned char>(start[length]) > ' ') ++length;
  CopyBoundedN(out, start, length, size);
}

enum class SmscMap { None, Telstra, Roman8 };

void MapToGsm(SmscMap map, uint8_t* octets, size_t count) {
  if (map == SmscMap::Telstra) TelstraCharsetToGsm(octets, count);
  if (map == SmscMap::Roman8) Roman8ToGsm(octets, count);
}

// Latin-1 octets as UTF-8 text.
void Latin1ToUtf8(const uint8_t* octets, size_t count, char* out, size_t size) {
  size_t length = count < size - 1 ? count : size - 1;
  if (length > kDataSize - 1) length = kDataSize - 1;
  memcpy(out, octets, length);
  out[length] = '\0';
  CP1252ToUTF8(out, size);
}

// Unpacked default-alphabet (or Latin-1 for DCS 3) octets as UTF-8 text.
void OctetsToText(const uint8_t* octets, size_t count, int dcs, SmscMap map, char* out, size_t size) {
  if (dcs == 3) {
    Latin1ToUtf8(octets, count, out, size);
    return;
  }
  uint8_t septets[kDataSize];
  size_t n = count < sizeof septets ? count : sizeof septets;
  memcpy(septets, octets, n);
  MapToGsm(map, septets, n);
  GSMToUTF8(septets, static_cast<int>(n), out, size);
}

// Text behind a user data header of udh_octets octets, packed as the
// handset reads it: the fill bits follow from the header's length. The hex
// goes into the gateway's own files, so seven spare bits at the end stay
// zero as the gateway packs them: the space this library's packing puts
// there for SMSCs would come back as a stray space wherever the gateway
// unpacks the text (in the middle of a joined long message, say).
void PackBehindHeader(const char* text, size_t udh_octets, char* out, size_t size) {
  uint8_t septets[kMaxSeptets + 2];
  int count = kMaxSeptets;
  UTF8ToGSM(text, septets, sizeof septets, &count);
  if (count > kMaxSeptets) count = kMaxSeptets;
  const int phase = static_cast<int>(udh_octets % 7);
  const int octets = PackGsm7Hex(septets, count, out, size, phase);
  const int bits = (phase ? 7 - phase : 0) + 7 * count;
  // Every septet written and the last octet holding one bit of data: its
  // other bits are the pad, 0x40 (or 0x41).
  if (octets > 0 && octets == (bits + 7) / 8 && bits % 8 == 1) out[2 * octets - 2] = '0';
}

// What the TLVs of a message carried.
struct TlvValues {
  bool HasSourcePort = false;
  bool HasDestinationPort = false;
  unsigned SourcePort = 0;
  unsigned DestinationPort = 0;
  bool HasTotal = false;
  bool HasNumber = false;
  unsigned Reference = 0;
  unsigned Total = 0;
  unsigned Number = 0;
  const uint8_t* Payload = nullptr;
  uint32_t PayloadLength = 0;
  bool StateSeen = false;
};

unsigned Word16(const uint8_t* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

// A TLV value as text: up to its first NUL.
void ValueText(const uint8_t* value, size_t length, char* out, size_t size) {
  size_t n = 0;
  while (n < length && value[n] != 0) ++n;
  CopyBoundedN(out, reinterpret_cast<const char*>(value), n, size);
}

// "SMPPOption_<name>=<value>" for a TLV named in [SMPPOptions]; false when
// the tag has no entry.
bool FormatOptionTlv(unsigned tag, const uint8_t* value, size_t length, char* key, size_t key_size,
                     char* text, size_t text_size) {
  char name[kSmppOptionTextMax + 1];
  char type[kSmppOptionTextMax + 1];
  int configured_length = 0;
  if (!LookupSmppOptionByTag(tag, name, sizeof name, type, sizeof type, &configured_length)) return false;
  snprintf(key, key_size, "SMPPOption_%s=", name);
  text[0] = '\0';
  if (CompareTextNoCase(type, "String") == 0) {
    if (length >= 1 && length <= kOptionValueMax) ValueText(value, length, text, text_size);
  } else if (CompareTextNoCase(type, "Integer") == 0) {
    if (length == 1) snprintf(text, text_size, "%u", value[0]);
    if (length == 2) snprintf(text, text_size, "%u", Word16(value));
  } else if (CompareTextNoCase(type, "HexString") == 0) {
    OctetsToHex(value, length, text, text_size);
  } else {
    ValueText(value, length, text, text_size);
  }
  return true;
}

using Decoded = SmppInboundMessage;
static_assert(sizeof Decoded::ServiceType == kServiceTypeMax + 1 && sizeof Decoded::Sender == kAddressSize &&
              sizeof Decoded::Udh == kUdhHexSize && sizeof Decoded::Data == kDataSize &&
              sizeof Decoded::Validity == kServiceTypeMax + 1 && sizeof Decoded::Extra == kExtraSize);

// An address with "+" for TON 1; the server leaves it out of an address
// that starts with "0".
void Address(unsigned ton, const std::string& address, bool client, char* out) {
  const bool plus = ton == 1 && !address.empty() && (client || address[0] != '0');
  // A text ends at its terminator; the PDU's may be cut short.
  snprintf(out, kAddressSize, "%s%.*s", plus ? "+" : "", static_cast<int>(address.size() < kAddressSize ? address.size() : kAddressSize), address.c_str());
}

class InboundDecoder {
 public:
  // settings: those of link (the server's: of [SMPP]), one snapshot for the
  // whole message.
  InboundDecoder(Decoded* d, const char* link, const SmppSettings& settings)
      : d_(d), link_(link ? link : ""), cfg_(settings), tracking_(d->Client && settings.TrackSMPPReceipts) {}

  // The receipt's SMSC id looked up in the store: the gateway's own id, the
  // original message's addresses (the receipt travels back), the account
  // that submitted it and when.
  void Lookup() {
    if (!d_->Client || !d_->MessageId[0] || !link_[0] || !tracking_ || d_->LookupFailed) return;
    char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
    char account[SMSC_ACCOUNT_SIZE] = "";
    char sender[SMSC_ADDRESS_SIZE] = "";
    char recipient[SMSC_ADDRESS_SIZE] = "";
    SMSCSubmitTime submitted{};
    if (!SMSCMessageIdGet2(link_, d_->MessageId, gateway_id, account, sender, recipient, &submitted)) {
      d_->LookupFailed = true;
      return;
    }
    if (gateway_id[0]) CopyBounded(d_->MessageId, gateway_id, sizeof d_->MessageId);
    if (sender[0]) CopyBounded(d_->Recipient, sender, sizeof d_->Recipient);
    if (recipient[0]) CopyBounded(d_->Sender, recipient, sizeof d_->Sender);
    CopyBounded(d_->LocalUser, account, sizeof d_->LocalUser);
    d_->SubmitTime = submitted;
    d_->LookedUp = true;
  }

  // What a message PDU's record means to the gateway, by the settings.
  template <class Record>
  void Interpret(const Record& pdu) {
    // The server's settings are those of [SMPP]; a client reads the
    // character-set keys only when it has a link.
    const bool charset_keys = !d_->Client || link_[0] != '\0';

    CopyBoundedN(d_->ServiceType, pdu.service_type.data(), pdu.service_type.size(), sizeof d_->ServiceType);
    Address(pdu.source_addr_ton, pdu.source_addr, d_->Client, d_->Sender);
    Address(pdu.dest_addr_ton, pdu.destination_addr, d_->Client, d_->Recipient);
    const unsigned esm_class = pdu.esm_class;
    const unsigned registered = pdu.registered_delivery;
    d_->Dcs = pdu.data_coding;
    const uint8_t* user_data = nullptr;
    uint32_t user_length = 0;
    if constexpr (std::is_same_v<Record, SmppSubmitSm>) {
      d_->Pid = pdu.protocol_id;
      CopyBoundedN(d_->Validity, pdu.validity_period.data(), pdu.validity_period.size(), sizeof d_->Validity);
      user_data = reinterpret_cast<const uint8_t*>(pdu.short_message.data());
      user_length = static_cast<uint32_t>(pdu.short_message.size());
    }
    if ((registered & 3) == 1) d_->Flags |= SMPP_FLAG_RECEIPT_REQUESTED;
    if ((registered & 3) == 2) d_->Flags |= SMPP_FLAG_FAILURE_RECEIPT;
    if (esm_class & 0x0C) d_->Flags |= SMPP_FLAG_IS_RECEIPT;

    // Data coding.
    SmscMap map = SmscMap::None;
    if (charset_keys) {
      const SmscCharset charset = cfg_.Charset;
      if (d_->Dcs != 0 && IsGSM7BitDCS(static_cast<unsigned>(d_->Dcs)) &&
          cfg_.SMSCCharsetReceiveTextOverride) {
        d_->Dcs = 0;
      }
      if (d_->Dcs == 0) {
        if (charset == SmscCharset::Latin1) d_->Dcs = 3;
        if (d_->Client && charset == SmscCharset::Telstra) map = SmscMap::Telstra;
        if (d_->Client && charset == SmscCharset::Roman8) map = SmscMap::Roman8;
      }
    }
    if (d_->Dcs == 2) d_->Dcs = 4;
    if (d_->Dcs == 1) d_->Dcs = 0;
    d_->Binary = IsNotGsm7BitDcs(static_cast<unsigned>(d_->Dcs));

    // Optional parameters.
    TlvValues tlv;
    WalkTlvs(pdu.Tlvs, &tlv);
    if (user_length == 0 && tlv.Payload) {
      user_data = tlv.Payload;
      user_length = tlv.PayloadLength;
    }

    DecodeUserData(user_data, user_length, esm_class, tlv, map);
  }

  // Client receipts: resolved by the id their parameters gave, else
  // recognised from their text and resolved by its id; then marked and
  // rewritten. The message-id store is read here, after decoding.
  void FinishReceipt() {
    Decoded& d = *d_;
    if (d.IdFromTlv) Lookup();
    if (StartsWithIdColon(d.Data) && !d.IdFromTlv && tracking_) {
      if (!(d.Flags & SMPP_FLAG_IS_RECEIPT) && (strstr(d.Data, "dlvrd:") || strstr(d.Data, "DLVRD:"))) {
        d.Flags |= SMPP_FLAG_IS_RECEIPT;
      }
      if (d.Flags & SMPP_FLAG_IS_RECEIPT) {
        char id[kReceivedIdMax + 1];
        IdAfterColon(d.Data, id, sizeof id);
        CopyBounded(d.MessageId, id, sizeof d.MessageId);
        CopyBounded(d.ReceivedId, id, sizeof d.ReceivedId);
        Lookup();
      }
    }
    const bool receipt = (d.Flags & SMPP_FLAG_IS_RECEIPT) != 0;
    if (receipt && d.MessageId[0]) d.Flags &= ~(SMPP_FLAG_RECEIPT_REQUESTED | SMPP_FLAG_FAILURE_RECEIPT);
    const int states = SMPP_FLAG_RECEIPT_DELIVERED | SMPP_FLAG_RECEIPT_ENROUTE | SMPP_FLAG_RECEIPT_FAILED;
    if (receipt && d.MessageId[0] && tracking_ && !StartsWithIdColon(d.Data) && (d.Flags & states) &&
        cfg_.FixSMPPReceipts) {
      WriteReceiptText();
    }
    if (d.MessageId[0] && tracking_ && !d.LookupFailed && StartsWithIdColon(d.Data)) {
      ReplaceReceiptId();
    }
  }

  // The extra parameters of a client message: the option items, then the
  // service type and what the receipt's resolution gave. out holds
  // kExtraSize bytes.
  void ClientExtra(char* out) {
    const Decoded& d = *d_;
    CopyBounded(out, d.OptionItems, kExtraSize);
    if (d.ServiceType[0]) AddExtraItem(out, "ServiceType=", d.ServiceType);
    if (d.LocalUser[0]) AddExtraItem(out, "RouteToLocalUser=", d.LocalUser);
    const bool receipt = (d.Flags & SMPP_FLAG_IS_RECEIPT) != 0;
    if (receipt && d.MessageId[0] && CompareTextNoCase(d.MessageId, d.ReceivedId) != 0) {
      AddExtraItem(out, "ReceiptMsgIdOrig=", d.ReceivedId);
    }
    if (receipt && d.MessageId[0] && tracking_ && d.LookupFailed) {
      AddExtraItem(out, "ResolveReceiptID=", "Yes");
    }
  }

  // A server message's: the route and option items, the validity, the
  // service type last.
  void ServerExtra(char* out) {
    const Decoded& d = *d_;
    CopyBounded(out, d.OptionItems, kExtraSize);
    char validity[32] = "";
    SmppRelativeToValidity(d.Validity, validity, sizeof validity);
    if (validity[0]) AddExtraItem(out, "Validity=", validity);
    if (d.ServiceType[0]) AddExtraItem(out, "ServiceType=", d.ServiceType);
  }

 private:
  void WalkTlvs(const SmppTlvList& tlvs, TlvValues* t) {
    const int route_tag = d_->Client ? 0 : cfg_.SMSCRouteTLV;
    for (const SmppTlv& item : tlvs) {
      const unsigned tag = item.Tag;
      const uint32_t length = static_cast<uint32_t>(item.Value.size());
      const uint8_t* value = reinterpret_cast<const uint8_t*>(item.Value.data());
      if (route_tag != 0 && tag == static_cast<unsigned>(route_tag)) {
        char route[kOptionValueMax + 1];
        ValueText(value, length, route, sizeof route);
        AddExtraItem(d_->OptionItems, "SMSCRouteInfo=", route);
      }
      char key[kSmppOptionTextMax + 16];
      char text[kExtraSize];
      if (FormatOptionTlv(tag, value, length, key, sizeof key, text, sizeof text)) {
        AddExtraItem(d_->OptionItems, key, text);
      }
      if ((d_->Flags & SMPP_FLAG_IS_RECEIPT) && tag == kSmppTagMessageState && length == 1) {
        t->StateSeen = true;
        if (value[0] == 2 || value[0] == 6) {
          d_->Flags |= SMPP_FLAG_RECEIPT_DELIVERED;
        } else if (value[0] == 1) {
          d_->Flags |= SMPP_FLAG_RECEIPT_ENROUTE;
        } else {
          d_->Flags |= SMPP_FLAG_RECEIPT_FAILED;
        }
      } else if ((d_->Flags & SMPP_FLAG_IS_RECEIPT) && tag == kSmppTagReceiptedMessageId) {
        ValueText(value, length, d_->MessageId, sizeof d_->MessageId);
        CopyBounded(d_->ReceivedId, d_->MessageId, sizeof d_->ReceivedId);
        d_->IdFromTlv = d_->MessageId[0] != '\0';
      } else if (tag == kSmppTagSourcePort && length == 2) {
        t->HasSourcePort = true;
        t->SourcePort = Word16(value);
      } else if (tag == kSmppTagDestinationPort && length == 2) {
        t->HasDestinationPort = true;
        t->DestinationPort = Word16(value);
      } else if (tag == kSmppTagSarMsgRefNum && (length == 2 || length == 1)) {
        t->Reference = length == 2 ? Word16(value) : value[0];
      } else if (tag == kSmppTagSarTotalSegments && length == 1) {
        t->HasTotal = true;
        t->Total = value[0];
      } else if (tag == kSmppTagSarSegmentSeqnum && length == 1) {
        t->HasNumber = true;
        t->Number = value[0];
      } else if (tag == kSmppTagMessagePayload) {
        t->Payload = value;
        t->PayloadLength = length;
      }
    }
  }

  // Text after a header: kept as packed hex behind the header, or, when it
  // cannot be text, as hex octets.
  void DataBehindHeader(const uint8_t* rest, size_t count, size_t udh_octets, SmscMap map) {
    Decoded& d = *d_;
    if (IsUCS2DCS(static_cast<unsigned>(d.Dcs))) d.Binary = 1;
    if (d.Dcs == 0 && map == SmscMap::None && AnyHighBit(rest, count)) d.Binary = 1;
    if (d.Binary) {
      OctetsToHex(rest, count, d.Data, sizeof d.Data);
      return;
    }
    char text[kDataSize];
    OctetsToText(rest, count, d.Dcs, map, text, sizeof text);
    if (d.Dcs == 3) d.Dcs = 0;
    PackBehindHeader(text, udh_octets, d.Data, sizeof d.Data);
    d.Binary = 1;
  }

  void DecodeUserData(const uint8_t* ud, uint32_t length, unsigned esm_class, const TlvValues& t,
                      SmscMap map) {
    Decoded& d = *d_;
    // A data_sm without message_payload has no user data at all: it reads
    // as empty, never through a null pointer.
    static const uint8_t kNoUserData[1] = {0};
    if (!ud) {
      ud = kNoUserData;
      length = 0;
    }
    if ((esm_class & 0x40) && length > 0) {
      size_t header = static_cast<size_t>(ud[0]) + 1;
      if (header > length) header = length;
      if (2 * header < sizeof d.Udh) {
        OctetsToHex(ud, header, d.Udh, sizeof d.Udh);
        DataBehindHeader(ud + header, length - header, header, map);
        return;
      }
      // A header longer than the gateway keeps: the user data goes whole,
      // as binary.
      d.Binary = 1;
      OctetsToHex(ud, length, d.Data, sizeof d.Data);
      return;
    }
    const bool port = t.HasSourcePort || t.HasDestinationPort;
    const bool concat = t.HasTotal && t.HasNumber;
    if (port || concat) {
      char body[64] = "";
      size_t octets = 0;
      if (port) {
        snprintf(body, sizeof body, "0504%04X%04X", t.DestinationPort & 0xFFFF, t.SourcePort & 0xFFFF);
        octets += 6;
      }
      if (concat) {
        char element[32];
        if (t.Reference > 255) {
          snprintf(element, sizeof element, "0804%04X%02X%02X", t.Reference & 0xFFFF, t.Total & 0xFF,
                   t.Number & 0xFF);
          octets += 6;
        } else {
          snprintf(element, sizeof element, "0003%02X%02X%02X", t.Reference, t.Total & 0xFF, t.Number & 0xFF);
          octets += 5;
        }
        AppendBounded(body, element, sizeof body);
      }
      snprintf(d.Udh, sizeof d.Udh, "%02X%s", static_cast<unsigned>(octets), body);
      DataBehindHeader(ud, length, octets + 1, map);
      return;
    }
    if (d.Binary) {
      if (d.Client && length > 3 && StartsWithIdColon(reinterpret_cast<const char*>(ud)) &&
          IsLetterOrDigit(ud[3]) && (FindInBuffer(ud, "dlvrd:", length) || FindInBuffer(ud, "DLVRD:", length))) {
        // A receipt text sent with a binary coding.
        d.Dcs = 0;
        d.Flags |= SMPP_FLAG_IS_RECEIPT;
        d.Binary = 0;
        GSMToUTF8(ud, static_cast<int>(length), d.Data, sizeof d.Data);
        return;
      }
      OctetsToHex(ud, length, d.Data, sizeof d.Data);
      return;
    }
    bool packed = false;
    if (d.Dcs == 0) {
      packed = cfg_.GSMPackReceive ||
               (cfg_.GSMPack && map == SmscMap::None && AnyHighBit(ud, length));
    }
    if (packed) {
      char hex[2 * kSmppMaxPduLength + 1];
      OctetsToHex(ud, length, hex, sizeof hex);
      uint8_t septets[kSmppMaxPduLength * 8 / 7 + 2];
      int count = 0;
      UnpackGsm7Hex(hex, septets, sizeof septets, &count, 0);
      if (count < 0) count = 0;
      TrimTrailingNulSeptets(septets, &count);
      GSMToUTF8(septets, count, d.Data, sizeof d.Data);
      return;
    }
    if (d.Dcs == 3) {
      Latin1ToUtf8(ud, length, d.Data, sizeof d.Data);
      d.Dcs = 0;
      return;
    }
    uint8_t octets[kDataSize];
    size_t n = length < sizeof octets ? length : sizeof octets;
    memcpy(octets, ud, n);
    if (d.Client) {
      if (d.Dcs == 0) MapToGsm(map, octets, n);
      const int null_remap = cfg_.NullRemap;
      if (null_remap) {
        for (size_t i = 0; i < n; ++i) {
          if (octets[i] == static_cast<uint8_t>(null_remap)) octets[i] = 0;
        }
      }
    }
    GSMToUTF8(octets, static_cast<int>(n), d.Data, sizeof d.Data);
  }

  void WriteReceiptText() {
    Decoded& d = *d_;
    const LocalTime now = GetLocalTimeNow();
    const bool delivered = (d.Flags & SMPP_FLAG_RECEIPT_DELIVERED) != 0;
    const char* state = delivered ? "DELIVRD" : (d.Flags & SMPP_FLAG_RECEIPT_ENROUTE) ? "ENROUTE" : "REJECTD";
    const unsigned error = delivered || (d.Flags & SMPP_FLAG_RECEIPT_ENROUTE) ? 0 : 999;
    const SMSCSubmitTime& s = d.SubmitTime;
    snprintf(d.Data, sizeof d.Data,
             "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d "
             "stat:%s err:%03X",
             d.MessageId, delivered ? 1 : 0, d.LookedUp ? s.Year % 100 : 0, d.LookedUp ? s.Month : 0,
             d.LookedUp ? s.Day : 0, d.LookedUp ? s.Hour : 0, d.LookedUp ? s.Minute : 0, now.Year % 100,
             now.Month, now.Day, now.Hour, now.Minute, state, error);
    // The receipt is text now, whatever coding its empty user data had.
    d.Binary = 0;
  }

  void ReplaceReceiptId() {
    Decoded& d = *d_;
    const char* id_start = d.Data + 3;
    size_t old_length = 0;
    while (id_start[old_length] && static_cast<unsigned char>(id_start[old_length]) > ' ') ++old_length;
    char rewritten[kDataSize];
    snprintf(rewritten, sizeof rewritten, "%.3s%s%s", d.Data, d.MessageId, id_start + old_length);
    CopyBounded(d.Data, rewritten, sizeof d.Data);
  }

  Decoded* d_;
  const char* link_;
  const SmppSettings& cfg_;
  const bool tracking_;
};

// The message id a client callback left for the data_sm_resp: the value of
// "SMSCMsgId=" in the extra parameters.
void SmscMsgIdFromExtra(const char* extra, char* out, size_t size) {
  const char* at = FindAfterNoCase(extra, "SMSCMsgId=");
  if (!at) return;
  at = SkipBlanks(at);
  size_t length = 0;
  while (at[length] && at[length] != ';' && length < kSmscMsgIdMax) ++length;
  CopyBoundedN(out, at, length, size);
}

uint32_t BoundedLength(const uint8_t* pdu, uint32_t length) {
  if (!pdu || length < kSmppHeaderLength) return 0;
  return length > kSmppMaxPduLength ? kSmppMaxPduLength : length;
}

}  // namespace

void InterpretSmppMessage(const SmppSubmitSm& pdu, const SmppSettings& settings, const char* link,
                          SmppInboundMessage* m) {
  InboundDecoder(m, link, settings).Interpret(pdu);
}

void InterpretSmppMessage(const SmppDataSm& pdu, const SmppSettings& settings, const char* link,
                          SmppInboundMessage* m) {
  InboundDecoder(m, link, settings).Interpret(pdu);
}

void FinishSmppInboundMessage(const SmppSettings& settings, const char* link, SmppInboundMessage* m) {
  InboundDecoder decoder(m, link, settings);
  if (m->Client) {
    decoder.FinishReceipt();
    decoder.ClientExtra(m->Extra);
    return;
  }
  decoder.ServerExtra(m->Extra);
  if (m->Flags == 0) {
    if (settings.DefaultDelReceipt) {
      m->Flags |= SMPP_FLAG_RECEIPT_REQUESTED;
    } else if (settings.DefaultNonDelReceipt) {
      m->Flags |= SMPP_FLAG_FAILURE_RECEIPT;
    }
  }
}

namespace {

// Decodes, interprets and finishes one message PDU: the codec's record as
// far as the PDU reaches (a field it does not reach reads as 0 or empty).
void DecodeMessagePdu(const uint8_t* pdu, uint32_t length, const char* link, const SmppSettings& settings,
                      SmppInboundMessage* m) {
  const std::span<const uint8_t> span(pdu, length);
  if (ReadSmppWord(pdu + 4) == kSmppDataSm) {
    InterpretSmppMessage(DecodeSmppPdu<SmppDataSm>(span).Pdu, settings, link, m);
  } else {
    InterpretSmppMessage(DecodeSmppPdu<SmppSubmitSm>(span).Pdu, settings, link, m);
  }
  FinishSmppInboundMessage(settings, link, m);
}

}  // namespace

namespace {

// The status for a message record as decoded (see CheckInboundMessagePdu).
template <class Record>
uint32_t MessageFault(const SmppDecoded<Record>& d, const std::string* short_message) {
  switch (d.Error) {
    case SmppCodecError::ShortPdu:
    case SmppCodecError::FieldPastEnd:
    case SmppCodecError::UnterminatedString:
      return kSmppStatusInvalidCommandLen;
    case SmppCodecError::OctetsPastEnd:
      return kSmppStatusInvalidMessageLen;
    default:
      break;
  }
  if (!(d.Pdu.esm_class & 0x40)) return 0;
  const std::string* data = short_message;
  if (!data || data->empty()) {
    const SmppTlv* payload = FindSmppTlv(d.Pdu.Tlvs, kSmppTagMessagePayload);
    data = payload ? &payload->Value : nullptr;
  }
  // A header flag with no user data, or a header longer than the data.
  if (!data || data->empty()) return kSmppStatusInvalidMessageLen;
  const size_t header = static_cast<uint8_t>((*data)[0]) + 1u;
  return header > data->size() ? kSmppStatusInvalidMessageLen : 0;
}

}  // namespace

uint32_t CheckInboundMessagePdu(const uint8_t* pdu, uint32_t length) {
  if (!pdu || length < kSmppHeaderLength) return kSmppStatusInvalidCommandLen;
  const std::span<const uint8_t> span(pdu, length);
  if (ReadSmppWord(pdu + 4) == kSmppDataSm) {
    const SmppDecoded<SmppDataSm> d = DecodeSmppPdu<SmppDataSm>(span);
    return MessageFault(d, nullptr);
  }
  const SmppDecoded<SmppSubmitSm> d = DecodeSmppPdu<SmppSubmitSm>(span);
  return MessageFault(d, &d.Pdu.short_message);
}

int DecodeInboundDeliver(const char* link, const uint8_t* pdu, uint32_t length, char* message_id,
                         size_t message_id_size) {
  if (message_id && message_id_size) message_id[0] = '\0';
  SmppReceiveCallbackArgs callback = SmppLibrary.ReceiveCallback.load();
  length = BoundedLength(pdu, length);
  if (!callback || length == 0) return kSmppNotDecoded;
  if (!link) link = "";
  Decoded d;
  d.Client = true;
  DecodeMessagePdu(pdu, length, link, *SmppSettingsFor(link), &d);
  const int result = callback(link, d.Sender, d.Recipient, d.Pid, d.Dcs, d.Udh, d.Data, d.Flags,
                              d.Binary, d.MessageId, d.Extra);
  d.Extra[kExtraSize - 1] = '\0';
  if (result != 0 && message_id && message_id_size) SmscMsgIdFromExtra(d.Extra, message_id, message_id_size);
  return result;
}

int DecodeInboundSubmit(const uint8_t* pdu, uint32_t length, const char* peer_address,
                        const char* account, char* message_id, size_t message_id_size,
                        const SmppSettings* settings) {
  if (message_id && message_id_size) message_id[0] = '\0';
  SmppServerReceiveCallbackArgs callback = SmppLibrary.ServerReceiveCallback.load();
  length = BoundedLength(pdu, length);
  if (!callback || length == 0) return kSmppNotDecoded;
  Decoded d;
  d.Client = false;
  std::shared_ptr<const SmppSettings> current;
  if (!settings) {
    current = SmppSettingsFor("");
    settings = current.get();
  }
  DecodeMessagePdu(pdu, length, "", *settings, &d);
  char id_out[kMessageIdSize + 1] = "";
  const int result = callback(peer_address ? peer_address : "", account ? account : "", d.Sender,
                              d.Recipient, d.Pid, d.Dcs, d.Udh, d.Data, d.Flags, d.Binary,
                              d.MessageId, id_out, d.Extra);
  id_out[kMessageIdSize - 1] = '\0';
  if (message_id && message_id_size) CopyBounded(message_id, id_out, message_id_size);
  return result;
}
