// The SMPP library's settings in SMSGW.INI, as one table (smpp/settings.cpp)
// from which one record per link is loaded: the link's own keys, those it
// takes from [SMPP] when it has none, and the [SMPP] and [SMSGW] keys every
// link shares. The record is an immutable snapshot, taken when a link binds
// and again whenever SMSGW.INI has changed since, so a change still takes
// effect at the next PDU while a PDU costs one look at the file instead of a
// read of every key. The message encoder and the inbound decoder take the
// snapshot as an argument; the getters below read it too. Only SMPP34Server
// (read once per process) and [SMPPOptions] (smpp/options.h) are kept
// otherwise.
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
#include <memory>
#include <string>

#include "common/settingstable.h"

inline constexpr char kSmppSection[] = "SMPP";
inline constexpr char kGatewaySection[] = "SMSGW";

// TON and NPI getters return this when the key is not set: the library
// chooses the value itself (and a bind sends 0).
inline constexpr int kSmppAutomatic = 255;

// Longest texts the getters hand out.
inline constexpr size_t kAddressRangeMax = 499;
inline constexpr size_t kDefaultSmppOptionsMax = 499;

// The SMSC's alphabet for DCS 0 (SMSCCharset, compared without regard to
// case); anything else is None, the GSM default alphabet.
enum class SmscCharset { None, IA5, Latin1, Telstra, Roman8 };

// One link's settings (the server's: the link ""), each as its getter below
// gives it.
struct SmppSettings {
  // SMSGW.INI as read for this snapshot: the entries of [SMPPOptions] that a
  // message names are looked up here (smpp/options.h).
  IniFile Ini;
  // The link's section.
  bool GSMPack = false;
  bool GSMPackReceive = false;
  bool WDPAdaptation = false;
  bool UseTLV = false;
  int32_t PriorityFlag = 0;
  bool InsertSenderAsCallbackNum = false;
  bool IgnoreReceiptTLV = false;
  bool GenerateUserMessageReference = false;
  int32_t CommandTimeout = 120;
  int32_t NullRemap = 0;
  bool DefaultDelReceipt = false;
  bool DefaultNonDelReceipt = false;
  int32_t IntermediateNotification = 0;
  bool LongSMSAlt = false;
  bool GSMPackLongSMSWithMessageClass = false;
  bool LongSMSPacked = false;
  std::string AddressRange;
  bool RemapMessageClassDCS = true;
  int32_t UnicodeDCS = -1;
  int32_t TextDCS = -1;
  int32_t BinaryDCS = -1;
  int32_t DefaultPID = -1;
  int32_t TruncateText = 0;
  std::string SMSCCharset;
  SmscCharset Charset = SmscCharset::None;
  bool SMSCCharsetDefault = false;
  bool SMSCCharsetReceiveTextOverride = false;
  std::string EMSServiceType;
  std::string ServiceType;
  std::string DefaultSMPPOptions;
  // The link's section, then [SMPP].
  std::string ValidityPeriod;
  int32_t SourceTON = kSmppAutomatic;
  int32_t SourceNPI = kSmppAutomatic;
  int32_t DestTON = kSmppAutomatic;
  int32_t DestNPI = kSmppAutomatic;
  int32_t BindTON = kSmppAutomatic;
  int32_t BindNPI = kSmppAutomatic;
  // [SMPP].
  uint32_t DeliveryReceiptFlag = 0;
  bool DisableDeliveryReceipt = false;
  int32_t SMSCRouteTLV = 0;
  // [SMSGW].
  bool TrackSMPPReceipts = true;
  int32_t MaxSMPPShortCodeLen = 5;
  bool IgnoreReceiptedMessageID = false;
  bool FixSMPPReceipts = true;
  bool SMPPSeqRandom = false;
};

// The settings of link (null or "": the server's [SMPP]) from an SMSGW.INI
// read once, by the table.
SmppSettings LoadSmppSettings(const SettingsFile& file, const char* link);

// The snapshot of link's settings: the one taken last, or a new one when
// SMSGW.INI changed since (or none was taken yet). Never null.
std::shared_ptr<const SmppSettings> SmppSettingsFor(const char* link);

// Takes a new snapshot of link's settings (at bind) and returns it.
std::shared_ptr<const SmppSettings> ReloadSmppSettings(const char* link);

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
