// The UCP/EMI and CIMD2 links: the branches of the link sender thread for
// links named "UCP - host:port" and "CIMD - host:port". The protocols are
// spoken by the client libraries oxelemi and oxelnk (bound by name at
// start); the branch does what lies around them: the link's settings,
// connect and login, the submit with its options text, the result codes,
// the keep-alive and the wait between passes, an optional receive listener
// on a local port, and the callbacks that hand received messages and
// receipts to the inbound store.
//
// One design serves both kinds; SmscKind holds what differs. The entries
// of both libraries are reached through one table (SmscEntries) with the
// socket first, so the branch and its driver are written once.
//
// Settings: the link's own section of SMSGW.INI (named like the link), as
// the current configuration holds it, with no [SMSGW] fall-back: UserName,
// Password, LocalPort, Receive, SenderAddress (comma-separated; the first
// is the default sender), BindIP, SenderAddressOverride (default Yes),
// KeepAlive (seconds, 0 = none), RouteName, DisableDeliveryReceipt,
// ReceivePort (0 = no listener), ReceiveAllowIP (masks of the peers the
// listener accepts; empty: the SMSC host's own addresses) and WindowSize
// (requests outstanding at once, default 1: one message at a time).
// [SMSGW]: UCPRejectErrorCodes, CIMDRejectErrorCodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/queuefile.h"

enum class SmscKindId { Ucp, Cimd };

// What differs between the two kinds.
struct SmscKind {
  SmscKindId Id;
  const char* Name;            // "UCP", "CIMD": the failure and log texts
  const char* Prefix;          // of the link name
  const char* LibraryFailure;  // the text while the library is absent
  const char* SettingsTag;     // debug tag of the settings re-check
  const char* CallbackTag;     // debug tag of the receive callback
  const char* ListenerThread;  // thread descriptions
  const char* ConnectionThread;
  int32_t RejectionCode;  // the rejection receipt's code after a failed submit
  int YieldSeconds;       // the wait after a pass
  int32_t (*IsRejectCode)(int32_t code);
};
const SmscKind& UcpKind();
const SmscKind& CimdKind();

struct SmscLinkSettings {
  char UserName[150];
  char Password[150];
  int32_t LocalPort;
  int32_t Receive;
  char SenderAddress[150];      // the first of the list
  char SenderAddressList[500];  // the whole value
  char BindIP[50];
  int32_t SenderAddressOverride;
  int32_t KeepAlive;  // seconds
  char RouteName[100];
  int32_t DisableDeliveryReceipt;
  int32_t ReceivePort;
  char ReceiveAllowIP[500];
  int32_t WindowSize;
};

// Fills the record from the link's section of the current configuration;
// values not taken as written go to the debug log.
void LoadSmscSet(const SmscKind& kind, const char* section, SmscLinkSettings* settings);
// 1 when a connection setting changed (UserName and BindIP without regard
// to case, the password exactly, Receive, LocalPort, ReceivePort,
// ReceiveAllowIP, WindowSize one or more than one): the debug line
// "Connection settings have changed, requiring a reconnection" under the
// kind's tag. The senders, KeepAlive, RouteName, DisableDeliveryReceipt and
// a WindowSize that stays above one are taken over in place.
int CheckReloadSmscSet(const SmscKind& kind, const char* section, SmscLinkSettings* settings);

// The submit's options text: "BillingInfo=", "LocalUser=" and "OurMsgId="
// items for those that are not empty, joined by "; ", cut to fit size
// (750 with its NUL for the libraries).
inline constexpr size_t kSmscOptionsSize = 750;
void BuildSmscSubmitOptions(const SMSMessageRecord& message, const char* gateway_message_id, char* options,
                            size_t size);

// The wait after a pass, in seconds: the kind's own (1 or 2); with more
// than 20000 entries on the skip list, that count / 10000, at most 5; with
// a keep-alive, no longer than the seconds left until it (0 when past).
int SmscYieldSeconds(int kind_seconds, size_t skip_entries, int32_t keep_alive_seconds, uint32_t idle_seconds);

// The callback of asynchronous submits: key as the submit returned it.
using SmscSubmitResult = void (*)(int socket, int key, int result, const char* smsc_id);

// The entries of one client library, socket first for both kinds.
struct SmscEntries {
  int (*Connect)(int socket, const char* link, const char* host, int port);
  int (*Bind)(int socket, const char* link, const char* user, const char* password);
  int (*Submit)(int socket, const char* link, const char* sender, const char* options, const char* recipient, int pid,
                int dcs, const char* udh, const char* data, int flags, int binary);
  // The windowed submit and its result callback; null when the library
  // lacks them (the link then sends one message at a time).
  int (*SubmitAsync)(int socket, const char* link, const char* sender, const char* options, const char* recipient,
                     int pid, int dcs, const char* udh, const char* data, int flags, int binary);
  void (*SetSubmitResultCallback)(SmscSubmitResult callback);
  const char* (*ErrorText)(int code);
  int (*EnquireLink)(int socket, const char* link, const char* user);
  int (*CheckLinkStatus)(int socket, const char* link);
  int (*Yield)(int socket, const char* link, int seconds);
  // Registers the kind's receive callbacks with the library.
  void (*RegisterReceiveCallbacks)();
};

// The result of an asynchronous submit that did not go out.
inline constexpr int kSmscWindowFull = -4;

// The entries of the kind's bound library, null when it is absent.
const SmscEntries* GetSmscEntries(const SmscKind& kind);
// Tests: use these entries instead (null: the bound library again).
void SetSmscEntriesForTest(SmscKindId kind, const SmscEntries* entries);

// The receive callbacks handed to the libraries: the debug line, the SMSIN
// line, the "SMSIN" accounting event with AccountingExtended, then the
// inbound store. Each returns 1.
int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int flags, int binary, const char* message_id,
                              const char* extra_parameters);
int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int flags, int binary, const char* message_id,
                                 const char* extra_parameters);
int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary);

// The receive listener accepts a peer when its address is in allow_masks
// (AddressInMaskList), or, with no masks, when it is one of the addresses
// of smsc_host.
bool SmscReceivePeerAllowed(const char* peer, const char* allow_masks, const char* smsc_host);
// Accepted receive connections open at once per link.
inline constexpr int kMostReceiveConnections = 16;
