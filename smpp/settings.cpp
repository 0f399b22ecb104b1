#include "smpp/settings.h"

#include <climits>
#include <cstring>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "smpp/library.h"
#include "smpp/options.h"

namespace {

// Room for a flag, number or hex value.
constexpr uint32_t kValueSize = 100;

bool IsEmpty(const char* text) { return !text || text[0] == '\0'; }

const char* LinkSection(const char* link) { return IsEmpty(link) ? kSmppSection : link; }

void ReadValue(const char* section, const char* key, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  uint32_t room = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  SMSIniGetProfileString(section, key, "", out, room);
}

// The link rule.
void ReadLink(const char* link, const char* key, char* out, size_t size) {
  ReadValue(LinkSection(link), key, out, size);
}

// The link-then-[SMPP] rule.
void ReadLinkOrSmpp(const char* link, const char* key, char* out, size_t size) {
  ReadValue(LinkSection(link), key, out, size);
  if (out && size && out[0] == '\0' && !IsEmpty(link)) ReadValue(kSmppSection, key, out, size);
}

int BoolValue(const char* value, int def) { return value[0] ? (ParseYesNo(value) ? 1 : 0) : def; }

// Leading decimal digits, 0 when there are none; held at INT_MAX.
int NumberValue(const char* value) {
  long long n = 0;
  for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

bool StartsWithHexDigit(const char* value) {
  char c = value[0];
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int LinkBool(const char* link, const char* key, int def) {
  char value[kValueSize];
  ReadLink(link, key, value, sizeof value);
  return BoolValue(value, def);
}

int LinkNumber(const char* link, const char* key) {
  char value[kValueSize];
  ReadLink(link, key, value, sizeof value);
  return NumberValue(value);
}

// A hex octet of the link's section, -1 when not set.
int LinkHexOctet(const char* link, const char* key) {
  char value[kValueSize];
  ReadLink(link, key, value, sizeof value);
  if (value[0] == '\0') return -1;
  return static_cast<int>(HexToInt(value) & 0xFF);
}

// An address type or plan: 0-255, or kSmppAutomatic when not set.
int LinkOrSmppOctet(const char* link, const char* key) {
  char value[kValueSize];
  ReadLinkOrSmpp(link, key, value, sizeof value);
  if (value[0] == '\0') return kSmppAutomatic;
  return NumberValue(value) & 0xFF;
}

int SectionBool(const char* section, const char* key, int def) {
  char value[kValueSize];
  ReadValue(section, key, value, sizeof value);
  return BoolValue(value, def);
}

// A text key of the link's section, cut to max characters.
void LinkText(const char* link, const char* key, size_t max, char* out, size_t size) {
  if (!out || size == 0) return;
  ReadLink(link, key, out, size < max + 1 ? size : max + 1);
}

}  // namespace

int GetGSMPack(const char* link) { return LinkBool(link, "GSMPack", 0); }
int GetGSMPackReceive(const char* link) { return LinkBool(link, "GSMPackReceive", 0); }
int GetWDPAdaptation(const char* link) { return LinkBool(link, "WDPAdaptation", 0); }
int GetUseTLV(const char* link) { return LinkBool(link, "UseTLV", 0); }
int GetPriorityFlag(const char* link) { return LinkNumber(link, "PriorityFlag"); }
int GetInsertSenderAsCallbackNum(const char* link) {
  return LinkBool(link, "InsertSenderAsCallbackNum", 0);
}
int GetIgnoreReceiptTLV(const char* link) { return LinkBool(link, "IgnoreReceiptTLV", 0); }
int GetGenerateUserMessageReference(const char* link) {
  return LinkBool(link, "GenerateUserMessageReference", 0);
}

int GetCommandTimeout(const char* link) {
  int seconds = LinkNumber(link, "CommandTimeout");
  return seconds == 0 ? 120 : seconds;
}

int GetNullRemap(const char* link) {
  char value[kValueSize];
  ReadLink(link, "NullRemap", value, sizeof value);
  if (!StartsWithHexDigit(value) || !StartsWithHexDigit(value + 1)) return 0;
  return HexDigitValue(value[0]) * 16 + HexDigitValue(value[1]);
}

int GetDefaultDelReceipt(const char* link) { return LinkBool(link, "DefaultDelReceipt", 0); }
int GetDefaultNonDelReceipt(const char* link) { return LinkBool(link, "DefaultNonDelReceipt", 0); }
int GetIntermediateNotification(const char* link) {
  return LinkBool(link, "IntermediateNotification", 0) ? 0x10 : 0;
}
int GetLongSMSAlt(const char* link) { return LinkBool(link, "LongSMSAlt", 0); }
int GetGSMPackLongSMSWithMessageClass(const char* link) {
  return LinkBool(link, "GSMPackLongSMSWithMessageClass", 0);
}
int GetLongSMSPacked(const char* link) { return LinkBool(link, "LongSMSPacked", 0); }

void GetAddressRange(const char* link, char* out, size_t size) {
  LinkText(link, "AddressRange", kAddressRangeMax, out, size);
}

int GetRemapMessageClassDCS(const char* link) { return LinkBool(link, "RemapMessageClassDCS", 1); }
int GetUnicodeDCS(const char* link) { return LinkHexOctet(link, "UnicodeDCS"); }
int GetTextDCS(const char* link) { return LinkHexOctet(link, "TextDCS"); }
int GetBinaryDCS(const char* link) { return LinkHexOctet(link, "BinaryDCS"); }
int GetDefaultPID(const char* link) { return LinkHexOctet(link, "DefaultPID"); }
int GetTruncateText(const char* link) { return LinkNumber(link, "TruncateText"); }

void GetSMSCCharset(const char* link, char* out, size_t size) {
  ReadLink(link, "SMSCCharset", out, size);
}

SmscCharset GetSmscCharsetKind(const char* link) {
  char value[kValueSize];
  GetSMSCCharset(link, value, sizeof value);
  if (CompareTextNoCase(value, "IA5") == 0) return SmscCharset::IA5;
  if (CompareTextNoCase(value, "iso-8859-1") == 0) return SmscCharset::Latin1;
  if (CompareTextNoCase(value, "Telstra") == 0) return SmscCharset::Telstra;
  if (CompareTextNoCase(value, "Roman8") == 0) return SmscCharset::Roman8;
  return SmscCharset::None;
}

int GetSMSCCharsetDefault(const char* link) { return LinkBool(link, "SMSCCharsetDefault", 0); }
int GetSMSCCharsetReceiveTextOverride(const char* link) {
  return LinkBool(link, "SMSCCharsetReceiveTextOverride", 0);
}
void GetEMSServiceType(const char* link, char* out, size_t size) {
  ReadLink(link, "EMSServiceType", out, size);
}
void GetServiceType(const char* link, char* out, size_t size) {
  ReadLink(link, "ServiceType", out, size);
}
void GetDefaultSMPPOptions(const char* link, char* out, size_t size) {
  LinkText(link, "DefaultSMPPOptions", kDefaultSmppOptionsMax, out, size);
}

void GetValidityPeriod(const char* link, char* out, size_t size) {
  ReadLinkOrSmpp(link, "ValidityPeriod", out, size);
}
int GetSourceTON(const char* link) { return LinkOrSmppOctet(link, "SourceTON"); }
int GetSourceNPI(const char* link) { return LinkOrSmppOctet(link, "SourceNPI"); }
int GetDestTON(const char* link) { return LinkOrSmppOctet(link, "DestTON"); }
int GetDestNPI(const char* link) { return LinkOrSmppOctet(link, "DestNPI"); }
int GetBindTON(const char* link) { return LinkOrSmppOctet(link, "BindTON"); }
int GetBindNPI(const char* link) { return LinkOrSmppOctet(link, "BindNPI"); }

uint32_t GetDeliveryReceiptFlag() {
  char value[kValueSize];
  ReadValue(kSmppSection, "DeliveryReceiptFlag", value, sizeof value);
  return static_cast<uint32_t>(NumberValue(value));
}

int GetDisableDeliveryReceipt() { return SectionBool(kSmppSection, "DisableDeliveryReceipt", 0); }

int GetSMPP34Server() {
  if (SmppLibrary.Smpp34ServerRead.load(std::memory_order_acquire)) {
    return SmppLibrary.Smpp34Server.load(std::memory_order_relaxed);
  }
  // Two threads that come here first both read the same key; either value
  // is the one kept.
  int on = SectionBool(kSmppSection, "SMPP34Server", 0);
  SmppLibrary.Smpp34Server.store(on, std::memory_order_relaxed);
  SmppLibrary.Smpp34ServerRead.store(1, std::memory_order_release);
  return on;
}

int GetSMSCRouteTLV() {
  char value[kValueSize];
  ReadValue(kSmppSection, "SMSCRouteTLV", value, sizeof value);
  int tag = ParseSmppOptionTag(value, nullptr);
  return tag < 0 ? 0 : tag;
}

int GetTrackSMPPReceipts() { return SectionBool(kGatewaySection, "TrackSMPPReceipts", 1); }

int GetMaxSMPPShortCodeLen() {
  char value[kValueSize];
  ReadValue(kGatewaySection, "MaxSMPPShortCodeLen", value, sizeof value);
  return value[0] ? NumberValue(value) : 5;
}

int GetIgnoreReceiptedMessageID() {
  return SectionBool(kGatewaySection, "IgnoreReceiptedMessageID", 0);
}
int GetFixSMPPReceipts() { return SectionBool(kGatewaySection, "FixSMPPReceipts", 1); }
int GetSMPPSeqRandom() { return SectionBool(kGatewaySection, "SMPPSeqRandom", 0); }
