// The settings of the MMSC's outbound routes. One route is one folder
// VASPOUT/<route> under the VASP configuration folder (GetVASPConfigDir),
// configured by its VASP.INI: a typed table of every [VASP] key with its
// default and length, the [DomainMapping], [AdditionalSettings] and [MMSSMS]
// sections, and what follows from them (the protocol and its dialect, the
// peer's scheme, host, port and path, the recipients per request).
//
// Each route has its own snapshot, loaded at first use and replaced whole
// when its VASP.INI changes (PollVaspRouteSettings, called by the route's
// worker before each pass). Keys that are read at use are taken from the
// current snapshot at that moment; keys the worker reads together come from
// the snapshot it took for its pass. A VASP.INI that disappears or cannot be
// read leaves the settings in force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/settingstable.h"

// Sizes of the text fields, terminating NUL included.
inline constexpr size_t kVaspNsSize = 51;
inline constexpr size_t kVaspCredentialSize = 101;
inline constexpr size_t kVaspAddressSize = 151;
inline constexpr size_t kVaspCodesSize = 151;
inline constexpr size_t kVaspTextSize = 251;
inline constexpr size_t kVaspSchemaSize = 501;
inline constexpr size_t kVaspSendLimitSize = 1001;
inline constexpr size_t kVaspSmsTextSize = 1025;
inline constexpr size_t kVaspExtraHeaderSize = 2049;
// [AdditionalSettings] is read up to this many bytes.
inline constexpr size_t kVaspAdditionalSettingsMax = 2048;
// A MaxRecips above this is taken for a mistake and counts as 0.
inline constexpr int32_t kVaspMaxRecipsLimit = 100000;

// What a route's Protocol names (any case). The last four are read by
// routing and delivery; the route worker has no protocol branch for them.
enum class VaspProtocol : uint8_t {
  None,  // empty or unknown: the route is invalid
  MM7,
  MM4,
  MM1,
  EAIF,
  EricssonMM7,
  SMS,
  Direct,
  WAPPush,
  SMSPush,
  BlockMessage,
};

// The form a route with Protocol MM7 sends in. AnnyWay wins over LogicaCMG;
// both win over the plain forms, where the form post wins over FirstHop.
enum class VaspMm7Dialect : uint8_t { Plain, FirstHop, PHPMultipartPost, AnnyWay, LogicaCMG };

struct VASPRouteSettings {
  // ---- [VASP], read together whenever VASP.INI changed ----------------------
  int32_t ThreadCount;            // 0 gives 1
  char Protocol[kVaspTextSize];   // as written
  bool AnnyWay;
  bool LogicaCMG;
  bool FirstHop;
  bool PHPMultipartPost;
  char Server[kVaspTextSize];     // as written, scheme included
  char Domain[kVaspTextSize];
  char UserName[kVaspCredentialSize];
  char Password[kVaspCredentialSize];
  char WAPGatewayIP[kVaspCredentialSize];
  char DialUpProfile[kVaspCredentialSize];
  char UseModem[kVaspCredentialSize];
  char APNLogin[kVaspCredentialSize];
  char APNPass[kVaspCredentialSize];
  char APN[kVaspAddressSize];
  int32_t MaxRecips;              // as written; 0 (or a value refused at load) = the default
  bool DisableDeliveryReport;
  bool StripWhiteSpace;
  bool ForceSenderAddress;
  bool EmbedSenderAddress;
  bool SingleLevelMultipart;
  bool ForceBCC;
  bool SupportCC;
  bool UseKeepAlive;
  int32_t KeepAliveTimeout;       // seconds; 0 gives 90
  int32_t HttpTimeout;            // seconds; 0 gives 600
  char RetryStatusCodes[kVaspCodesSize];
  char SuccessStatusCodes[kVaspCodesSize];

  // ---- [VASP], read at use (take them from CurrentVaspRouteSettings) --------
  char SendLimit[kVaspSendLimitSize];
  // The two-character escapes \r and \n are turned into CR and LF.
  char ExtraHeader[kVaspExtraHeaderSize];
  char SenderAddress[kVaspAddressSize];
  char NSSoapEnvelope[kVaspNsSize];  // missing: "env", or "soap-env" with FirstHop
  char NSXMLSchema[kVaspNsSize];
  char NSXMLSchemaInstance[kVaspNsSize];
  char NSMM7TransactionID[kVaspNsSize];
  char MM7Version[kVaspTextSize];  // missing: "5.5.0", or "5.3.0" on an MM4 route
  char MM7Schema[kVaspSchemaSize];
  bool mm7DeliverReq;
  bool mm7SubmitReq;
  char VASPID[kVaspTextSize];
  char VASID[kVaspTextSize];
  char ServiceCode[kVaspTextSize];
  char MessageClass[kVaspTextSize];
  char ChargedParty[kVaspTextSize];
  bool ReverseCharging;
  char MessageFormat[kVaspTextSize];
  char RequestAck[kVaspTextSize];
  char MMSOriginatorSystem[kVaspTextSize];
  char MessageIDPatch[kVaspTextSize];
  char MMSVersion[kVaspTextSize];

  // ---- [MMSSMS] ---------------------------------------------------------------
  uint16_t MMSSMSServerPort;      // [MMSSMS] ServerPort; 0 = no retrieval site
  char SMSText[kVaspSmsTextSize];
  char ServerURL[kVaspSchemaSize];
  bool UseMMSSender;

  // ---- What follows from the keys (made at load) -------------------------------
  VaspProtocol ProtocolKind;
  VaspMm7Dialect Mm7Dialect;      // Plain unless ProtocolKind is MM7
  bool UseTLS;                    // Server began with "https://"
  char ServerHost[kVaspTextSize];
  uint16_t ServerPort;            // 80 or 443 unless Server names one
  char ServerPath[kVaspTextSize]; // after the first "/" of the host part, without it
  int32_t EffectiveMaxRecips;     // MaxRecips, or the protocol's default

  // ---- Other sections, as text ---------------------------------------------------
  // [DomainMapping] and [AdditionalSettings] in the section-block form: each
  // "name=value" ended by a NUL, the block ended by one more NUL (an empty
  // section gives an empty string). [AdditionalSettings] keeps at most
  // kVaspAdditionalSettingsMax bytes, cut at a whole entry.
  std::string DomainMapping;
  std::string AdditionalSettings;

  // ---- Where the record came from --------------------------------------------------
  std::string RouteName;
  std::string IniPath;
  SettingReports Reports;         // problems found at this load
};

// The table: every key of [VASP] and [MMSSMS] that fills a field.
std::span<const SettingRow<VASPRouteSettings>> VaspRouteSettingRows();

// The protocol a Protocol value names (any case, blanks around it ignored).
VaspProtocol ParseVaspProtocol(const char* text);
// The recipients per request when MaxRecips is 0: MM1 5, EAIF 10, MM4 1,
// MM7 in the LogicaCMG dialect 1, every other route 100.
int32_t DefaultMaxRecips(VaspProtocol protocol, VaspMm7Dialect dialect);

// Splits a Server value: an optional "http://" or "https://" (any case; the
// second selects TLS), the host up to ":" or "/", an optional port, an
// optional "/" and the path (kept without its "/"). Without a port, 80 or
// 443. False (with the defaults filled in) when the port is not a number
// from 1 to 65535.
bool SplitVaspServer(const char* server, bool* tls, char* host, size_t host_size, uint16_t* port,
                     char* path, size_t path_size);

// Loads a record from a VASP.INI read once. Every default first, then the
// file, then what follows from the keys. Problems go to reports.
void LoadVaspRouteSettings(const SettingsFile& file, VASPRouteSettings* settings, SettingReports* reports);

// ---- The routes' snapshots -----------------------------------------------------------

// The folder of a route: GetVASPConfigDir + "VASPOUT/" + route + "/"; empty
// when the route's name is no plain folder name (empty, ".", "..", or holding
// "/", a backslash or a control character).
std::string VaspRouteFolder(const char* route);

// The route's current settings; the first call for a route (or after its
// configuration folder moved) loads them. Null for a name that is no plain
// folder name.
std::shared_ptr<const VASPRouteSettings> CurrentVaspRouteSettings(const char* route);
// Looks at the route's VASP.INI and, when it changed since the last look,
// loads it again and publishes the new record; problems go to the debug log.
// A file that is now missing, unreadable or empty keeps the settings in
// force. Returns 1 when it published a new record.
int PollVaspRouteSettings(const char* route);
// Forgets every route's snapshot (tests, and a program that moved its
// configuration folder).
void ResetVaspRouteSettings();
