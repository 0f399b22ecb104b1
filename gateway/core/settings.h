// The gateway's settings: one table of every key of [SMSGW] (SMSGW.INI) and
// [MMSC] (MMSC.INI) that the gateway reads, with its default, range and when
// a change takes effect, and the record the table fills.
//
// Two records come from it. The configuration snapshot (GatewayConfig) holds
// the record, the INI files as they were read for it and the problems found;
// it is replaced whole when a file changes (looked at every 15 seconds from
// the main loop), and a thread takes the current one at its next message or
// pass. Every value that may change while the gateway runs is read from it,
// and no INI file is read on a message's path.
//
// The start record (Settings) is the snapshot's record as loaded at start,
// plus the run-time fields that main settles while it starts (ports, TLS
// state, the restart trigger's value). Main writes it before any thread
// starts; afterwards every thread reads it without a lock, and nothing
// writes it again. Keys that take effect at restart are read from it.
//
// The stop flag and the count of running threads are not here: they live in
// common's Runtime (Runtime.ShutdownRequested, Runtime.ActiveThreadCount),
// which every deliverable shares.
//
// Also here: the address the listening sockets bind to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/settingstable.h"

// The banner printed by the start, stop and port-failure messages and sent
// as the product name (the MMSC prints the same banner).
inline constexpr char kProductTitle[] = "Qor SMS/MMS Gateway v2010.01.06";


// Sizes of the text fields, terminating NUL included.
inline constexpr size_t kConfigurationRestartValueSize = 51;
inline constexpr size_t kSmsAccountingUrlSize = 501;
inline constexpr size_t kMessageIdPrefixSize = 100;
inline constexpr size_t kSmilParElementSize = 101;
inline constexpr size_t kSmilHeaderSize = 501;
// ExtraHttpArgList: 1024 characters, then the two NULs that end the list.
inline constexpr size_t kExtraHttpArgListSize = 1026;
inline constexpr size_t kTrackingDirSize = 260;
inline constexpr size_t kShortValueSize = 16;
inline constexpr size_t kSettingPasswordSize = 251;
inline constexpr size_t kRejectListSize = 1024;
inline constexpr size_t kHostNameSize = 256;
// The administration site's keys: at most 1023 characters each.
inline constexpr size_t kAdminSettingSize = 1024;
inline constexpr size_t kWapPushInitiatorUriSize = 250;
inline constexpr size_t kWapPushFlagSize = 50;
inline constexpr size_t kTwoWayProxySize = 501;
inline constexpr size_t kTwoWayOptionListSize = 1024;
inline constexpr size_t kTwoWayCharsetSize = 100;
inline constexpr size_t kTwoWayDomainSize = 100;

struct GatewaySettings {
  // ---- Run-time fields ----------------------------------------------------
  // ConfigurationUpdateTriggerRestart as read when the threads were started;
  // the main loop compares the current value with it every second.
  char ConfigurationRestartValue[kConfigurationRestartValueSize];
  char ProductTitle[64];
  // Listening ports as settled at start; 0 = not used.
  uint16_t WebPort;
  uint16_t WebPortSSL;
  uint16_t SMPPPort;
  uint16_t SMPPPortSSL;
  // The TLS library is bound and initialised.
  bool TlsReady;
  // TlsReady and a server certificate is installed.
  bool ServerCertificateReady;
  // Read only when both web ports are set.
  bool SSLRedirect;
  // [IPNotify] of MMSC.INI has held entries since the gateway started (never
  // cleared again while it runs).
  bool IPNotifyConfigured;
  bool SDKLinkEnabled;

  // ---- [SMSGW] of SMSGW.INI, in the order they are read ----------------------
  bool Debug;
  bool Debug2;
  bool NoDebugProtocol;
  bool DebugAsyncSMPP;
  int32_t DefaultMsgLimitPerDay;     // 0 in the file is stored as -1 (unlimited)
  int32_t DefaultMsgLimitPerMonth;   // likewise
  bool SendLongMessagesAsIs;
  bool AltLongText;
  bool DebugXmlSettings;
  bool ExcludeSmsDetailsFromLog;
  int32_t DefaultCodePage;           // 0 = the system's
  bool OldModemHandler;
  int32_t ModemSendDelay;            // ms
  char SMSAccountingURL[kSmsAccountingUrlSize];
  uint32_t UserQueueThreshold;       // 0 in the file is taken as 10
  bool SeparateUserQueues;
  bool DisableInvalidStatusReportCheck;
  bool DisableUserLog;
  bool DisableInLog;
  bool DisableWebLog;
  bool DisableOutLog;
  bool OMAProvisioningContentDisableLiterals;
  int32_t MaxRingToneFragmentCount;  // 0 in the file is taken as 6
  bool OldModemReceiptFormat;
  // Bytes: the key is in megabytes (default 512); 0 = no size limit.
  uint64_t DebugMaxSize;
  bool FlushOutLog;
  int32_t MaxQDirEntries;            // default 10000; 0 or not a number: 1000000
  bool AccountingKeepAlive;
  bool TwoWayKeepAlive;              // the key 2WayKeepAlive
  bool AccountingExtended;
  bool SmppSubmitAsyncHelperThread;
  bool EnableBulkQ;
  bool OldRoutingLogic;
  bool UseGlobalTAPI;
  int32_t IPModemMaxBytes;           // 0 is taken as 1
  int32_t ModemMaxBytesPerSend;      // 0 is taken as 16
  bool UseTempFileAttribute;
  bool ConcatRef16Bit;
  // [SharedVolume] of SHAREDVOLUME.INI first, then [SMSGW]; safe for a file
  // name, since every queue file name starts with it.
  char MessageIDPrefix[kMessageIdPrefixSize];
  uint16_t BinaryDCS;                // default 0xF5
  uint16_t LongTextDCS;              // default 0

  // ---- [MMSC] of MMSC.INI ---------------------------------------------------
  bool Nokia3510Compatible;
  bool ShortMMSNotification;
  bool MmsNotificationNoSubject;
  bool MmsNotificationNoSender;
  int32_t MMSNotificationHeaderMaxSize;
  // [MMSC] ConvertImages: a notification announces at most 30000 octets of
  // a larger message, which the MMSC scales down on retrieval.
  bool ConvertImages;
  bool EMailAutoSmil;
  bool EMailAutoSmilOldFormat;
  // The SMIL slide elements, "<par dur=\"...\">" with the configured duration.
  char EMailAutoSmilParDurText[kSmilParElementSize];
  char EMailAutoSmilParDurImage[kSmilParElementSize];
  char EMailAutoSmilParDurVideo[kSmilParElementSize];
  // The two-character escapes \r and \n are turned into CR and LF.
  char EMailAutoSmilHeader[kSmilHeaderSize];

  // ---- Read while the threads are started ---------------------------------
  bool ListenMMSNotificationIP;
  bool EnableReceiptProcessing;      // default Yes
  int32_t TwoWaySMSThreadCount;      // the key 2WaySMSThreadCount; empty means 1

  // ---- After the start message ----------------------------------------------
  // The names of ExtraHttpArgList: each ended by a NUL, the list by a second
  // NUL ("," and ";" separate the names in the file).
  char ExtraHttpArgList[kExtraHttpArgListSize];

  // ---- Taken from the current configuration at each use: a change takes
  // effect at the next message, pass or connection ----------------------------
  uint32_t AlertEMailQueueSize;        // 0 = no queue-size alert
  int32_t ErrorQRetainDays;            // default 3; 0 = no error copies are kept
  int32_t LogRetainDays;               // 0 is taken as 90
  int32_t SMPPDataRetainDays;          // 0 is taken as 15
  char MessageIDTrackingDir[kTrackingDirSize];
  int32_t SMPPThrottleErrorDelay;      // seconds, default 5
  bool SMPPNoDelay;
  int32_t AsyncCallbackThreads;        // 1-64; 0 is taken as 1
  char TestZeroMR[kShortValueSize];
  bool DisableLongMessageSMSCCheck;
  bool ReceiveMMS;                     // [SMSGW]; a link's own section may say Yes too
  bool WebAuth;
  bool WebMenu;
  char LocalSystemPassword[kSettingPasswordSize];
  bool ReceiptRequested;
  bool SMSAccountingPreAuthPerRecip;
  // The reject lists: codes separated by "," or ";".
  char SMPPRejectErrorCodes[kRejectListSize];
  char CIMDRejectErrorCodes[kRejectListSize];
  char UCPRejectErrorCodes[kRejectListSize];
  // [MMSC] HostName of MMSC.INI: the realm of the web login.
  char MmscHostName[kHostNameSize];
  // The SMPP server's sessions, read at each session's start: seconds
  // without traffic before a session is closed (0 = never), sessions per
  // account, seconds between the checks of a bound account.
  int32_t SMPPServerEnquireLink;            // default 120
  int32_t SMPPServerMaxConnectionsPerUser;  // default 4
  int32_t SMPPServerValidateUserInterval;   // default 60
  // The administration site: the client address masks it admits (empty:
  // every address), the administrator's name (empty: nobody is admitted), the
  // password stored scrambled, and the two passwords, stored as typed, that
  // deleting and changing accounts require when they are set.
  char AdminIPAddressList[kAdminSettingSize];
  char AdminUser[kAdminSettingSize];
  char AdminPassword[kAdminSettingSize];
  char AdminPasswordDelete[kAdminSettingSize];
  char AdminPasswordModify[kAdminSettingSize];
  // The key of the password scrambler, shared with the MMSC and the tool that
  // writes AdminPassword.
  char PasswordScrambleKey[kSettingPasswordSize];
  // The provisioning compiler's choices (OMAProvisioningContentDisableLiterals
  // above takes effect at restart).
  bool UseOMAProvCont12;
  bool DisableOMACodePageSwitch;
  bool OTAUseWBXMLStringTable;         // default Yes
  // The push header block's initiator URI, push flag and Date header.
  char WAPPushInitiatorURI[kWapPushInitiatorUriSize];
  char WAPPushFlag[kWapPushFlagSize];
  bool WAPPushIncludeDate;
  // Received MMS routed on by the gateway, [MMSC] of MMSC.INI: a "(FM:...)"
  // marker in the subject may choose an e-mail route, with this domain (else
  // the store's DomainName) after an address without "@"; the local MMSC's
  // address and web port, to which e-mail routes are posted.
  bool EmbedSenderAddressEnabled;
  char EmbedSenderDefaultDomain[kSmilParElementSize];
  char MmscIPAddress[kHostNameSize];
  uint16_t MmscWebPort;                // 0 in the file: the MMSC's own default, 8080
  // The two-way commands: the proxy of URL commands ("host" or "host:port"),
  // replies through the link the message came from, the SMPP option names a
  // reply copies from the received message ("," or ";" between them), the
  // character set received texts are turned into for URL and program
  // commands, and the domain of the sender address of mailto: commands
  // ([MMSC] SMSDomainName of MMSC.INI).
  char TwoWayProxy[kTwoWayProxySize];
  bool TwoWayReplySameServer;
  char TwoWayReplyCopySMPPOptions[kTwoWayOptionListSize];
  char ReceiveSMSCharset[kTwoWayCharsetSize];
  char SMSDomainName[kTwoWayDomainSize];
};

// The start record.
extern GatewaySettings Settings;

// The table: every key of the record read from a file. Rows of file 0 read
// SMSGW.INI, of file 1 MMSC.INI. The queue store's keys (MaxQDirEntries,
// SeparateUserQueues, UseTempFileAttribute, MessageIDPrefix) and the log
// switches have their rows in the store's own tables; the record keeps a
// copy of them.
std::span<const SettingRow<GatewaySettings>> GatewaySettingRows();

// Fills the record with every default (no file is read): what the program
// runs on when SMSGW.INI and MMSC.INI are empty.
void SetDefaultGatewaySettings(GatewaySettings* settings);

// One version of the configuration, never changed once published.
struct GatewayConfig {
  GatewaySettings Values;
  // The files as they were read for this version: link sections and the
  // lists of [SMSGW] are looked up here, never in the files themselves.
  SettingsFile Smsgw;
  SettingsFile Mmsc;
  // The problems found while it was built, in table order, then the link
  // lines' problems.
  SettingReports Reports;
  // Link names (ModemN values) whose line or section is unusable; their
  // sender threads are not started.
  std::vector<std::string> RefusedLinks;
};

// The current configuration; the first call loads one when none has been
// published yet. Cheap: a thread may take it for every message.
std::shared_ptr<const GatewayConfig> CurrentGatewayConfig();

// Reads SMSGW.INI, MMSC.INI and SHAREDVOLUME.INI now, builds a new
// configuration, publishes it and returns it. Tests call it after they
// change a file.
std::shared_ptr<const GatewayConfig> ReloadGatewaySettings();

// The watcher: when 15 seconds have passed since its last look and one of
// the three files changed, reloads and logs the new problems in the debug
// log. Main calls it from its loop. Returns 1 when it reloaded.
int PollGatewaySettings();

// The value of key in section of SMSGW.INI as config read it (blanks and
// one pair of quotes removed); "" when missing. The first section and the
// first key of a name count, as for every INI lookup.
std::string ConfigText(const GatewayConfig& config, const char* section, const char* key);
// The same in the section of a link (LinkNameToSection of its name).
std::string LinkConfigText(const GatewayConfig& config, const char* link_name, const char* key);

// Loads the configuration (publishing it) and copies its record into
// settings, and the store's and the logs' settings into their own records
// (QueueStoreSettings, LogSettings). The ports and the TLS flags are settled
// later in the start (ReadWebPorts and ReadSMPPServerPorts of
// store/binders.h, once the libraries are bound).
void LoadGatewaySettings(GatewaySettings* settings);

// Writes every report on standard error and in the debug log (tag "main"),
// as main does at start.
void ReportSettingProblems(const SettingReports& reports);

// ---- Link lines -------------------------------------------------------------

// Checks the ModemN lines of [SMSGW] in smsgw (N = 1 to 201, and on while
// the previous one is set): a link whose kind connects to a host and port
// (SMPP, UCP, CIMD, IPModem) needs a port from 1 to 65535 after the host;
// SMPP, UCP and CIMD links need their section, and it should name a
// UserName; and a link section (its name starts with a link kind's prefix)
// that no line names is reported. Links that cannot start are added to
// refused.
void CheckLinkLines(const SettingsFile& smsgw, SettingReports* reports, std::vector<std::string>* refused);

// True when the link name is among config's refused links.
bool LinkRefused(const GatewayConfig& config, const char* link_name);

// Reads ConfigurationUpdateTriggerRestart (at most 50 characters) into out.
void ReadConfigurationRestartValue(char* out, size_t out_size);

// True when the restart trigger's current value asks for a restart against
// the value read at start: when both are whole numbers, by their numeric
// value (so 9 to 10 restarts); otherwise when current sorts after start in
// text order without regard to case. An equal or smaller value never does.
bool RestartTriggerIncreased(const char* at_start, const char* current);

// A number as the settings read it: the leading decimal digits of the value
// (blanks removed), 0 when there are none; values past INT32_MAX are cut to
// INT32_MAX.
int32_t SettingNumber(const char* value);

// The DCS form of BinaryDCS and LongTextDCS: one hex digit gives its value,
// two give the byte they make; a first character that is not a hex digit
// gives fallback.
uint16_t SettingDcs(const char* value, uint16_t fallback);

// ---- Bind address -------------------------------------------------------------

// The IPv4 address (network order) the listening TCP sockets bind to: the
// [SMSGW] IPAddress when it is one of this machine's addresses (those its
// interfaces carry and those its host name resolves to, at most 100 of
// each); otherwise 0, any address.
uint32_t GetLocalBindAddress();
