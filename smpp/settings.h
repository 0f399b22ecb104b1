// The SMPP library's settings in SMSGW.INI, read through the account
// library at the moment they are needed, so a change takes effect at the
// next PDU. Only SMPP34Server (here) and [SMPPOptions] (smpp/options.h) are
// kept between calls.
//
// Section rules, by the getter's first argument:
//   link: the link's own section, [SMPP] when the link argument is empty; an
//     empty value in the link's section is not looked up in [SMPP];
//   link, then [SMPP] ("...OrSmpp" below): the link's section, and [SMPP]
//     when the value there is empty and the link argument was not empty;
//   no argument: [SMPP] or [SMSGW] always.
// Server functions pass an empty link, so they read [SMPP].
//
// Values: booleans by the INI boolean rule (a missing or empty value gives
// the default); numbers by their leading decimal digits (0 when none); hex
// values by their leading run of hexadecimal digits. A missing or unreadable
// key gives the key's default.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kSmppSection[] = "SMPP";
inline constexpr char kGatewaySection[] = "SMSGW";

// TON and NPI getters return this when the key is not set: the library
// chooses the value itself (and a bind sends 0).
inline constexpr int kSmppAutomatic = 255;

// Longest texts the getters hand out.
inline constexpr size_t kAddressRangeMax = 499;
inline constexpr size_t kDefaultSmppOptionsMax = 499;

// ---- link section ---------------------------------------------------------

int GetGSMPack(const char* link);
int GetGSMPackReceive(const char* link);
int GetWDPAdaptation(const char* link);
int GetUseTLV(const char* link);
int GetPriorityFlag(const char* link);
int GetInsertSenderAsCallbackNum(const char* link);
int GetIgnoreReceiptTLV(const char* link);
int GetGenerateUserMessageReference(const char* link);
// Seconds to wait for a response: 120 when missing or 0; never 0.
int GetCommandTimeout(const char* link);
// The octet of the value's first two hex digits; 0 (no remap) unless the
// value starts with two hex digits.
int GetNullRemap(const char* link);
int GetDefaultDelReceipt(const char* link);
int GetDefaultNonDelReceipt(const char* link);
// 0x10 when on, else 0.
int GetIntermediateNotification(const char* link);
int GetLongSMSAlt(const char* link);
int GetGSMPackLongSMSWithMessageClass(const char* link);
int GetLongSMSPacked(const char* link);
// AddressRange, at most kAddressRangeMax characters (and size - 1).
void GetAddressRange(const char* link, char* out, size_t size);
// Default Yes.
int GetRemapMessageClassDCS(const char* link);
// Hex octets; -1 when not set. The client encoder reads these only for a
// non-empty link; server functions read them from [SMPP].
int GetUnicodeDCS(const char* link);
int GetTextDCS(const char* link);
int GetBinaryDCS(const char* link);
int GetDefaultPID(const char* link);
// Maximum septets or characters of a submitted text, 0 = none. The client
// encoder reads it only for a non-empty link.
int GetTruncateText(const char* link);
void GetSMSCCharset(const char* link, char* out, size_t size);
int GetSMSCCharsetDefault(const char* link);
int GetSMSCCharsetReceiveTextOverride(const char* link);
void GetEMSServiceType(const char* link, char* out, size_t size);
void GetServiceType(const char* link, char* out, size_t size);
// At most kDefaultSmppOptionsMax characters (and size - 1).
void GetDefaultSMPPOptions(const char* link, char* out, size_t size);

// The SMSC's alphabet for DCS 0 (SMSCCharset, compared without regard to
// case); anything else is None, the GSM default alphabet.
enum class SmscCharset { None, IA5, Latin1, Telstra, Roman8 };
SmscCharset GetSmscCharsetKind(const char* link);

// ---- link, then [SMPP] ----------------------------------------------------

// ValidityPeriod as written, empty when not set.
void GetValidityPeriod(const char* link, char* out, size_t size);
// 0-255, or kSmppAutomatic when not set.
int GetSourceTON(const char* link);
int GetSourceNPI(const char* link);
int GetDestTON(const char* link);
int GetDestNPI(const char* link);
int GetBindTON(const char* link);
int GetBindNPI(const char* link);

// ---- [SMPP] ----------------------------------------------------------------

// The whole number; its low octet, when not 0, makes every submit request a
// receipt.
uint32_t GetDeliveryReceiptFlag();
int GetDisableDeliveryReceipt();
// Read on the first call; the same value afterwards until the process ends.
int GetSMPP34Server();
// The TLV tag that carries route information; 0 when not set or not a
// 16-bit tag.
int GetSMSCRouteTLV();

// ---- [SMSGW] ---------------------------------------------------------------

// Default Yes.
int GetTrackSMPPReceipts();
// Default 5.
int GetMaxSMPPShortCodeLen();
int GetIgnoreReceiptedMessageID();
// Default Yes.
int GetFixSMPPReceipts();
int GetSMPPSeqRandom();
