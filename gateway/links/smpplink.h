// The SMPP client link: the SMPP branch of the link sender thread for links
// named "SMPP - host:port". It connects and binds through the SMPP library
// oxellink (bound by name at start), submits one message at a time and waits
// for its answer, joins the parts of long messages for SMSCs that segment
// themselves (WDPAdaptation), keeps the connection alive with enquire_link,
// runs a separate receiver connection when asked, and hands every message
// and receipt the library receives to the inbound store.
//
// Settings: the link's own section of SMSGW.INI (named like the link), as
// the current configuration (gateway/core/settings.h) holds it; the keys,
// their defaults and ranges are the table in smpplink.cpp: SMPPVersion
// ("V3.3" gives 3.3, else 3.4), UserName, Password, AddressRange,
// SystemType, SenderAddress (comma-separated; the first is the default
// sender), BindIP, RouteName, Validity, DisableDeliveryReceipt, SenderPort
// and ReceiverPort ("local[:remote]"), Receive, SenderAddressOverride,
// ReceiveSingleConnection (one transceiver connection), WDPAdaptation,
// UseTLV, KeepAlive (seconds, 0 = none), UseSSL, WindowSize, CommandTimeout.
// [SMSGW]: SMPPThrottleErrorDelay (seconds after a throttled answer),
// SMPPNoDelay, SMPPRejectErrorCodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/queuefile.h"
#include "smpp/oxellink.h"

struct SmppLinkSettings {
  int32_t InterfaceVersion;  // 0x33 or 0x34
  char UserName[150];
  char Password[150];
  char AddressRange[150];
  char SystemType[150];
  char FirstSenderAddress[150];
  char SenderAddressList[500];
  char BindIP[50];
  char RouteName[100];
  char Validity[50];
  int32_t DisableDeliveryReceipt;
  int32_t SenderLocalPort;
  int32_t SenderRemotePort;
  int32_t ReceiverLocalPort;
  int32_t ReceiverRemotePort;
  int32_t Receive;
  int32_t SenderAddressOverride;
  int32_t ReceiveSingleConnection;
  int32_t WDPAdaptation;
  int32_t ReceiveOnly;
  int32_t UseTLV;
  int32_t KeepAliveSeconds;
  int32_t KeepAliveMs;
  int32_t UseSSL;
  int32_t WindowSize;
  int32_t CommandTimeout;
};

// One open connection of a link: its socket and TLS session (0 without
// TLS), owned by whoever opened it.
struct SmppConnection {
  int Socket = -1;
  uint32_t TlsSession = 0;
};

// Fills the record from the section of the current configuration (n is not
// used); values that were not taken as written go to the debug log.
void LoadSmppSet(int32_t n, const char* section, SmppLinkSettings* settings);
// 1 when the link must reconnect: with n > 0, [SMSGW] "Modem<n>" no longer
// names the section; or a connection setting changed (version, login,
// address range, system type, BindIP, Receive, ReceiveSingleConnection,
// WDPAdaptation, UseSSL, the ports, WindowSize turning on or off, the
// receive-only state). The other fields are refreshed in place. The password
// is compared exactly, so a change of case reaches the next login.
int CheckReloadSmppSet(int32_t n, const char* section, SmppLinkSettings* settings);

// Receive buffer 32768; TCP_NODELAY with [SMSGW] SMPPNoDelay, else a send
// buffer of 16384.
void SetSmppSocketOptions(int sock);

// The receive callback handed to oxellink: logs the SMSIN line (not for a
// receipt whose id the library could not resolve), sends the "SMSIN"
// accounting event with AccountingExtended and stores the message through
// ProcessInboundSMS. Returns 1.
int SMPPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid,
                               int dcs, const char* udh, const char* data, int flags, int binary,
                               const char* message_id, char* extra_parameters);

// The options text of a submit: the message's SMPPOptions (at most 749
// characters), then "LocalUser=", "ServiceType=" and "Validity=" items for
// the fields that are set, joined by "; ".
inline constexpr size_t kSmppSubmitOptionsSize = 750;
void BuildSmppSubmitOptions(const SMSMessageRecord& message, char* options, size_t size);
// Whether a failed submit fails its message for good: a code on the reject
// list or a message past its age limit always does; throttling (0x58) and a
// full message queue (0x14) never do otherwise; then a message that used up
// its attempts, or the codes 0x0A, 0x0B and 0x66.
bool IsPermanentSmppResult(int32_t result, int fd, const char* link, int32_t retry_count, int32_t retry_limit);

// The oxellink entries the links call, taken from the binder's table.
struct SmppEntries {
  decltype(&::SMPPSetReceiveMessageCallback) SetReceiveMessageCallback;
  decltype(&::SMPPConnect) Connect;
  decltype(&::SMPPBind) Bind;
  decltype(&::SMPPSubmitMessage) SubmitMessage;
  decltype(&::SMPPYield) Yield;
  decltype(&::SMPPCheckLinkStatus) CheckLinkStatus;
  decltype(&::SMPPEnquireLink) EnquireLink;
  decltype(&::SMPPUnbind) Unbind;
  decltype(&::SMPPErrorText) ErrorText;
  decltype(&::SMPPReceiveFromAsyncQ) ReceiveFromAsyncQ;
};
// The entries of the bound library, or null when oxellink is absent.
const SmppEntries* GetSmppEntries();
// Tests: use these entries instead (null: the bound library again).
void SetSmppEntriesForTest(const SmppEntries* entries);
