// The MMSC's settings: one table of every key of [MMSC] (MMSC.INI) and of
// the few [SMSGW] keys (SMSGW.INI) the MMSC reads, with its default,
// conversion and when a change takes effect, and the record the table fills.
//
// The configuration snapshot (MmscConfig) holds the record, the files as
// they were read for it and the problems found; it is replaced whole when a
// file changes (PollMmscSettings, called from a loop the program already
// has), and a thread takes the current one at its next request or pass. No
// INI file is read on a message's path.
//
// The start record (MmscSettings) is the first snapshot's record; main
// copies it before any thread starts, and afterwards every thread reads it
// without a lock. Keys marked Restart are read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/settingstable.h"

// Sizes of the text fields, terminating NUL included.
inline constexpr size_t kMmscShortTextSize = 51;
inline constexpr size_t kMmscMediumTextSize = 151;
inline constexpr size_t kMmscLongTextSize = 501;
inline constexpr size_t kMmscPrefixConvertSize = 1001;
inline constexpr size_t kMmscAddressSize = 251;
inline constexpr size_t kMmscAutoBccSize = 1025;
inline constexpr size_t kMmscPathSize = 260;
inline constexpr size_t kMmscSmilParSize = 101;
inline constexpr size_t kMmscEmbedDomainSize = 101;
inline constexpr size_t kMmscRelayCredentialSize = 100;
// A list: at most 1024 characters, each entry ended by a NUL and the list by
// a second NUL.
inline constexpr size_t kMmscListSize = 1026;
// The one entry of a list that was set but held no usable entry: it matches
// no client address, so such a list allows nobody (an empty list allows
// everyone, so it must not come out empty).
inline constexpr char kMmscListNoEntry[] = "!";

struct MmscSettingsRecord {
  // ---- [MMSC] read by main at start, in the order main reads them ----------
  bool Debug;
  // The four conversion switches are off whatever the file says when the
  // conversion programs are missing (ConverterToolsPresent).
  bool ConvertImages;
  bool ConvertEMailWAVAMR;
  bool ConvertEMailBMPJPG;
  bool ConvertScaleToScreen;
  bool Nokia3510Compatible;
  bool ShortMMSNotification;
  bool MMSNotificationNoSubject;
  bool MMSNotificationNoSender;
  bool CompactMMSURL;
  bool WAPPushToExternalUsers;      // live: taken at each delivery
  bool SMSPushToExternalUsers;      // live: taken at each delivery
  bool EnableDeliveryNotification;
  bool EnableReadReceipt;
  bool SMTPRequireAuth;
  uint64_t MMSMessageSizeLimit;     // bytes (the key is in kilobytes); 0 = no limit
  bool NoChargeMMSToEMail;
  bool MM4AckToSourceIP;
  bool ReplaceCIDinSMIL;
  bool RemovePlusFromEMail;
  bool EnableKeepAlive;
  bool EMailAutoSmil;
  bool EMailAutoSmilOldFormat;
  bool EMailKeepSmil;
  // The SMIL slide elements, "<par dur=\"...\">" with the configured duration.
  char EMailAutoSmilParDurText[kMmscSmilParSize];
  char EMailAutoSmilParDurImage[kMmscSmilParSize];
  char EMailAutoSmilParDurVideo[kMmscSmilParSize];
  // The two-character escapes \r and \n are turned into CR and LF.
  char EMailAutoSmilHeader[kMmscLongTextSize];
  bool EMailSMSTextOnly;
  bool DisableMMSDirectDelivery;
  bool ForceRoutingCallback;
  bool DisableTransactionID;
  int32_t MMSNotificationHeaderMaxSize;  // 0 = no limit
  int32_t MaxRecipsPerMMS;               // 0 = no limit
  char MSISDNHeader[kMmscLongTextSize];
  char MSISDNHeaderPrefixConvert[kMmscLongTextSize];
  char MSISDNRecipientPrefixConvert[kMmscPrefixConvertSize];
  char MSISDNHeaderDefaultCountryCode[kMmscShortTextSize];  // leading "+" removed
  char MSISDNHeaderLocalPrefix[kMmscShortTextSize];
  bool MSISDNHeaderAutoProvision;  // missing: Yes when MSISDNHeader is set
  bool MSISDNHeaderEricssonFormat;
  bool MSISDNHeaderNokiaFormat;
  bool MSISDNHeaderConvertToLocalNumber;
  bool MSISDNHeaderRequiredForReceive;
  bool MSISDNMatchRequiredForReceive;
  char MSISDNHeaderDNCode[kMmscShortTextSize];
  int32_t MSISDNHeaderDNOffsetMin;
  int32_t MSISDNHeaderDNOffsetMax;
  // Lists of client addresses and patterns (see kMmscListSize).
  char MSISDNHeaderGateways[kMmscListSize];  // empty = none trusted
  char AdminIPAddressList[kMmscListSize];    // empty = all
  char SMTPIPAddressList[kMmscListSize];     // empty = all
  char MMSCIPRestrict[kMmscListSize];        // empty = all
  int32_t LocalNumberMaxLength;
  char LocalNumberPrefix[kMmscShortTextSize];  // empty unless LocalNumberMaxLength is set
  int32_t CityCodeLength;
  int32_t ShortCodeMaxLength;
  int32_t PhoneNumberMaxLength;  // 0 = no limit
  char MMSAccountingURL[kMmscLongTextSize];
  bool MMSAccountingEnableMMSOut;
  bool SmsAccountingKeepAlive;   // [SMSGW] AccountingKeepAlive
  bool AccountingKeepAlive;      // [MMSC] AccountingKeepAlive
  bool RoutingKeepAlive;
  char AccountingExtraHeaders[kMmscLongTextSize];
  char MMSRoutingURL[kMmscLongTextSize];
  bool SendLongMessagesAsIs;     // [SMSGW]
  char SMSAccountingURL[kMmscLongTextSize];  // [SMSGW]
  bool SeparateUserQueues;       // [SMSGW], through the store's own row
  bool DisableMMSUserStats;
  bool DisableEmailFullNameLookup;
  bool MM7QuotedPrintableOK;
  bool MM4QuotedPrintableOK;
  bool RouteEAIFDeliveryReport;
  bool SuppressMMSInDeliveryReport;
  uint64_t DebugMaxSize;         // bytes (the key is in megabytes)
  uint32_t MaxQDirEntries;       // [SMSGW], through the store's own row; 0 gives 1000000
  uint8_t BinaryDCS;             // [SMSGW]; empty, invalid or 0 gives 0xF5
  uint8_t DefaultMMSVersion;     // 0x90 to 0x93
  bool ConcatRef16Bit;           // [SMSGW]

  // ---- Ports and the restart trigger, read by main after the table above ----
  int32_t WebPortSSL;
  int32_t WebPort;
  char ConfigurationUpdateTriggerRestart[kMmscShortTextSize];  // [SMSGW]

  // ---- Keys read by the parts that use them -------------------------------
  int32_t SMTPPort;
  int32_t POP3Port;                       // 0 = no POP3 server
  char IPAddress[kMmscAddressSize];       // empty = any local address
  char AutoBCC[kMmscAutoBccSize];         // live
  bool SMTPAllowAllContentTypes;          // live: mail parts of any type go into an MMS
  // Live: SMTP AUTH and POP3 USER/PASS allowed before STARTTLS/STLS while a
  // server certificate exists (passwords would cross the network in clear).
  bool AllowClearTextLogin;
  bool MM7SSLRequired;                    // live: /mm7 only over TLS
  char HeaderUserAgent[kMmscAddressSize]; // live: User-Agent of MM1 route requests
  char HeaderProfile[kMmscAddressSize];   // live: x-wap-profile of MM1 route requests
  char LocalSystemPassword[kMmscAddressSize];  // [SMSGW], live
  char VASPConfigDir[kMmscPathSize];      // empty = the program-data folder
  char MMSCUsersDir[kMmscPathSize];       // empty = MMSCUSERS in the program-data folder
  char MmsSmsDataDir[kMmscPathSize];      // empty = MMSSMS in the program-data folder
  // Written Yes by the first route that puts a message's own sender into
  // its subject; the gateway then takes such senders back out.
  bool EmbedSenderAddressEnabled;         // live
  char EmbedSenderDefaultDomain[kMmscEmbedDomainSize];  // live; empty = DomainName
  // The mail sender's: a smart host for all outbound mail ("host[:port]";
  // empty: delivery by MX lookup) and its login (at most 99 characters
  // each; an empty user: no login), the name servers of the MX lookups
  // ("address[:port]" entries; empty: /etc/resolv.conf), and the local part
  // of the reports' Sender (empty: "system-user").
  char RelayHost[kMmscMediumTextSize];              // live
  char RelayHostUsername[kMmscRelayCredentialSize];  // live
  char RelayHostPassword[kMmscRelayCredentialSize];  // live
  char NameServer[kMmscLongTextSize];               // live
  char SystemUser1[kMmscMediumTextSize];            // live

  // ---- Housekeeping, live: taken at every run of the jobs ---------------------
  // Day and minute counts kept in 16 bits; a larger value is capped at 65535.
  uint16_t DataRetainDays;       // 0: 30 for the message store, 15 for MMS-as-SMS pages
  uint16_t LogRetainDays;        // 0: 90
  uint16_t ExpireDynamicLinks;   // minutes after the last status change; 0: off
  int32_t NotifyRetryAttempts;   // 0: no retries
  int32_t NotifyRetryDelay;      // minutes
  int32_t NotifyRetryDelayMultiplier;
  int32_t NotifyRetryDelayMax;   // minutes; 0: no cap
  char UndeliverableRouteToSMS[kMmscMediumTextSize];  // at most 148 characters; empty: off
  int32_t UndeliverableRouteToSMSTimeout;  // minutes
  int32_t NonDeliveryNotificationTimeout;  // minutes; 0: off

  // ---- Taken by the cached getters (see below) --------------------------------
  char SystemTitle[kMmscShortTextSize];
  char CancelRedirectURL[kMmscMediumTextSize];
  char DomainName[kMmscMediumTextSize];
  char HostName[kMmscMediumTextSize];  // one default, empty
  char MMSWAPGatewayIP[kMmscMediumTextSize];
  char TestMMSURL[kMmscMediumTextSize];

  // Live: the subject of a mail taken in as MMS that brings none.
  char MMSNoSubject[kMmscAutoBccSize];
};

// The start record.
extern MmscSettingsRecord MmscSettings;

// The table: every key of the record read from a file. Rows of file 0 read
// MMSC.INI, of file 1 SMSGW.INI. MaxQDirEntries and SeparateUserQueues have
// their rows in the store's table; the record keeps a copy of them.
std::span<const SettingRow<MmscSettingsRecord>> MmscSettingRows();

// Every default (no file is read), conversion switches as the tools allow.
void SetDefaultMmscSettings(MmscSettingsRecord* settings);

// One version of the configuration, never changed once published.
struct MmscConfig {
  MmscSettingsRecord Values;
  SettingsFile Mmsc;
  SettingsFile Smsgw;
  SettingReports Reports;
};

// The current configuration; the first call loads one. Cheap.
std::shared_ptr<const MmscConfig> CurrentMmscConfig();
// Reads MMSC.INI and SMSGW.INI (the files the account library points at)
// now, publishes a new configuration and returns it.
std::shared_ptr<const MmscConfig> ReloadMmscSettings();
// The watcher: when 15 seconds have passed since its last look and one of
// the files changed, reloads. Returns 1 when it reloaded.
int PollMmscSettings();
// Loads the configuration (publishing it) and copies its record into
// settings: what main does once at start.
void LoadMmscSettings(MmscSettingsRecord* settings);

// ---- Values one at a time ---------------------------------------------------

// The list form: "," and ";" end an entry, blanks around an entry are
// removed, empty entries are skipped (a leading separator or two in a row do
// not end the list). A text with no usable entry gives kMmscListNoEntry.
// out has out_size bytes (at least 3).
void ParseMmscList(std::string_view text, char* out, size_t out_size);
// The entries of a list in that form.
std::vector<std::string_view> MmscListEntries(const char* list);
// BinaryDCS: one or two leading hexadecimal digits; 0xF5 otherwise or for 0.
uint8_t ParseBinaryDcs(std::string_view text);
// DefaultMMSVersion: "1.0" to "1.3" in any case give 0x90 to 0x93; else 0x90.
uint8_t ParseMmsVersion(std::string_view text);

// ---- Cached [MMSC] texts -------------------------------------------------------
// Each is taken from the current configuration the first time it is asked
// for, and again at every later call while the value is still empty; once a
// value was found it is kept for the life of the process.
std::string GetSystemTitle();
std::string GetCancelRedirectURL();
std::string GetMMSCDomainName();
std::string GetMMSCHostName();
std::string GetMMSWAPGatewayIP();
std::string GetTestMMSURL();
// Forgets the cached values (tests only).
void ResetMmscCachedTexts();

// ---- Folders ------------------------------------------------------------------

// The parent of VASPIN and VASPOUT: [MMSC] VASPConfigDir of the current
// configuration with a "/" added when missing; when empty, the program-data
// folder. Ends with "/".
std::string GetVASPConfigDir();
// The root of the MMSC users' folders: [MMSC] MMSCUsersDir of the current
// configuration, else MMSCUSERS in the program-data folder. Ends with "/".
std::string GetMMSCUsersRoot();
// The MMS-as-SMS store (codes, pages, templates and the site's login pages):
// [MMSC] MmsSmsDataDir of the current configuration, else MMSSMS in the
// program-data folder, created when missing. Ends with "/".
std::string GetMmsSmsDataDir();
