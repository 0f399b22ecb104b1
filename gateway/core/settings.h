// The gateway's settings record: every key that main reads once at start,
// with its default, and the run-time fields that main settles while it starts
// (ports, TLS state, the restart trigger's value). The stop flag and the
// count of running threads are not here: they live in common's Runtime
// (Runtime.ShutdownRequested, Runtime.ActiveThreadCount), which every
// deliverable shares.
//
// Main writes the record before any thread starts; afterwards every thread
// reads it without a lock. Only IPNotifyConfigured is written again later (by
// the queue-size alert thread, once a minute).
//
// Also here: the address the listening sockets bind to.
#pragma once

#include <cstddef>
#include <cstdint>

// The banner printed by the start, stop and port-failure messages and sent
// as the product name (the MMSC prints the same banner).
inline constexpr char kProductTitle[] = "Qor SMS/MMS Gateway v2010.01.06";

// The web port used when neither web port is configured.
inline constexpr uint16_t kDefaultWebPort = 8800;

// Sizes of the text fields, terminating NUL included.
inline constexpr size_t kConfigurationRestartValueSize = 51;
inline constexpr size_t kSmsAccountingUrlSize = 501;
inline constexpr size_t kMessageIdPrefixSize = 100;
inline constexpr size_t kSmilParElementSize = 101;
inline constexpr size_t kSmilHeaderSize = 501;
// ExtraHttpArgList: 1024 characters, then the two NULs that end the list.
inline constexpr size_t kExtraHttpArgListSize = 1026;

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
  // [IPNotify] of MMSC.INI is not empty.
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
};

extern GatewaySettings Settings;

// Fills the record with every default (no file is read): what the program
// runs on when SMSGW.INI and MMSC.INI are empty.
void SetDefaultGatewaySettings(GatewaySettings* settings);

// Reads the keys of [SMSGW] (Debug down to LongTextDCS; MaxQDirEntries,
// SeparateUserQueues, UseTempFileAttribute and MessageIDPrefix through the
// queue store's LoadStoreSettings, the log switches through
// LoadTrafficLogSettings, whose records the store itself uses), [MMSC] of
// MMSC.INI,
// [IPNotify], the thread-start keys and ExtraHttpArgList through the account
// library's INI functions. The ports and the TLS flags are settled later in
// the start (ReadWebPorts and ReadSMPPServerPorts of gateway/core/binders.h,
// once the libraries are bound). Every other field is set to its default
// first.
void LoadGatewaySettings(GatewaySettings* settings);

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
