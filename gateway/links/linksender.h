// The link sender thread: takes queued outbound messages out of the queue
// folder and hands them to one SMSC link.
//
// There is no central dispatcher. Every configured link ([SMSGW] "Modem%u")
// has its own ThreadProcessModem threads (ThreadCount of them), and each
// scans the whole queue folder and its immediate sub-folders, claims a file
// (an exclusive lock on the open file), reads it and decides for itself
// whether its link may send it (route rules, long-message locks). Thread 0
// is the virtual SMSC "SDKLINK - VirtualSMSC", which also moves messages for
// local accounts into their queues.
//
// The link kind follows the link name's prefix ("SMPP - ", "UCP - ",
// "CIMD - ", "HTTP - ", "SDKLink - ", anything else a GSM modem), looked up
// in the registry of link kinds. Every kind runs one skeleton:
//   1 settings (loaded, re-checked while running, the branch restarts when a
//     connection setting changes or the ModemN key names another link),
//   2 the kind's receive callback and receive threads,
//   3 connect and login, the link's error state, the interface alerts and
//     the reconnect back-off,
//   4 queue scan and claim, 5 per-message checks, 6 pacing, 7 submit,
//   8 result: success (deleted, counted, logged), temporary failure (an
//     "[ErrorDetail]" section, kept for its retry), permanent failure (an
//     .ERR copy, an alert, a rejection receipt when one was asked for,
//     deleted).
// A LinkBranch supplies what differs between the kinds; a kind whose
// connection keeps several requests open adds a driver (linkdriver.h) whose
// answers come back through the outcomes (linkoutcomes.h). Step 3 is the
// one connection loop of linkloop.h. docs/links.md shows how a kind is
// added.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "store/queuefile.h"
#include "store/queuescan.h"
#include "gateway/links/skipqueue.h"
#include "platform/files.h"

#include "gateway/links/linkwake.h"

class LinkDriver;
class LinkOutcomes;
struct GatewayConfig;

inline constexpr char kVirtualSMSCName[] = "SDKLINK - VirtualSMSC";
inline constexpr size_t kLinkNameSize = 500;

// ---- Receive threads --------------------------------------------------------------

// The block a link thread starts a receive thread with. The block is shared
// by both threads, so it outlives whichever ends last; the link thread waits
// for Done before it frees anything the receive thread uses.
struct ReceiveThreadBlock {
  char LinkName[kLinkNameSize] = "";
  std::atomic<int32_t> Stop{0};
  std::atomic<int32_t> Done{0};
  LinkWake Wake;  // signalled with Stop, so the thread's waits end at once
  std::mutex DoneLock;
  std::condition_variable DoneSignal;  // notified with Done
};

// Starts work on a thread of the thread convention with the block; Done is
// set when work returns. A thread that cannot be started has Done set at
// once. Returns 1 when started.
int StartReceiveThread(const char* description, const std::shared_ptr<ReceiveThreadBlock>& block,
                       std::function<void(ReceiveThreadBlock&)> work);
// Sets Stop, wakes the thread and waits until Done is set (without a time
// limit: the receive thread sees Stop within its own waits; a debug line is
// written after 15 seconds). A null block does nothing.
void StopReceiveThread(const std::shared_ptr<ReceiveThreadBlock>& block);

// ---- The thread's state -------------------------------------------------------------

struct LinkSenderState {
  char LinkName[kLinkNameSize] = "";
  char LinkSection[kLinkNameSize + 100] = "";
  uint32_t N = 0;
  char BackupRoute[kLinkNameSize] = "";
  char PrimaryLinkName[kLinkNameSize] = "";
  char PrimaryRouteName[kLinkNameSize] = "";
  uint32_t SendInterval = 0;
  uint32_t LastPacedSendTick = 0;
  int32_t RetryLimit = 0;
  int32_t FailureCount = 0;
  int32_t InterfaceAlertRaised = 0;
  int32_t RunAgain = 0;
  int32_t LinkDown = 0;
  uint32_t LastActivityTick = 0;
  int32_t SentInFolder = 0;
  int32_t SentInPass = 0;
  uint32_t LastSubmitTick = 0;
  bool SubmittedOnConnection = false;
  SkipQueue Skip{};
  LinkWake* Wake = nullptr;  // the thread's wake-up while its connection loop runs
  // The settings snapshot the link's settings were last checked against.
  std::shared_ptr<const GatewayConfig> SettingsSeen;
};

// The wake-up of the link thread: the state's, or one of the calling
// thread's own when the state has none.
LinkWake& WakeOf(LinkSenderState& state);

// One claimed queue file while the thread works on it.
struct LinkMessage {
  char FolderPath[kQueueFolderSize] = "";   // ends with "/"
  char SubFolder[kQueueSubFolderSize] = "";  // "" for the queue folder itself
  char FileName[256] = "";
  char FilePath[kQueueFolderSize + 256] = "";
  FileClaim Claim;
  SMSMessageRecord Message{};
  char GatewayMessageId[256] = "";
  char SenderUsed[kSmsAddressSize] = "";
  char ErrorText[600] = "";
  int32_t Result = 0;         // the submit's result code
  int32_t FailureCode = 0;    // for the rejection receipt
  int32_t SarLock = -1;
  bool ForcePermanent = false;  // fails for good whatever the code
  // The submit failed where the peer may never have seen the message (a
  // kept connection it had closed): the file stays as it is, no attempt
  // counted, and goes again in a later pass.
  bool KeepUntouched = false;
  // The accounting event names the message's own sender rather than the
  // one used for the submit (a GSM modem link sends as its own number).
  bool AccountOwnSender = false;
};

// What a link kind supplies to the skeleton.
class LinkBranch {
 public:
  virtual ~LinkBranch() = default;

  // Step 1: load the settings record (the connection loop's start) and
  // re-check it against a new settings snapshot: 1 when the link must
  // reconnect (the other fields are refreshed in place). Whether the ModemN
  // key still names the link is the skeleton's test, for every kind.
  virtual void LoadSettings(LinkSenderState& state) = 0;
  virtual int CheckReload(LinkSenderState& state) = 0;
  // The link's RouteName setting and its Validity and DisableDeliveryReceipt
  // defaults.
  virtual const char* RouteName() const = 0;
  virtual void ApplyLinkDefaults(SMSMessageRecord& message) { (void)message; }

  // Step 2: the receive callback and the receive threads; stopped (and waited
  // for) at the branch's end.
  virtual void StartReceivers(LinkSenderState& state) { (void)state; }
  virtual void StopReceivers(LinkSenderState& state) { (void)state; }

  // Step 3: connect and log in. 0 on success; otherwise the failure text is
  // in error and the branch has freed everything it opened. The connection
  // (its socket, its TLS session) is the branch's own.
  virtual int Connect(LinkSenderState& state, char* error, size_t error_size) = 0;
  // After a successful login (socket options), and the connection's end:
  // Logout only when it had logged in, then EndSession always, which frees
  // the connection.
  virtual void AfterLogin(LinkSenderState& state) { (void)state; }
  virtual void Logout(LinkSenderState& state) { (void)state; }
  virtual void EndSession(LinkSenderState& state) { (void)state; }

  // The sending loop: the synchronous loop of the skeleton unless the kind
  // has its own (windowed submits).
  virtual void SendingLoop(LinkSenderState& state);

  // A kind that cannot send yet (the virtual SMSC without its HTTP branch)
  // still moves local accounts' messages and passes every other file over.
  virtual bool CanSubmit() const { return true; }
  // Whether the kind can send to the message's recipient at all (an SDK
  // client link only to numbers with a registered listener); a message it
  // cannot is passed over for the other links, before any long-message
  // lock is taken.
  virtual bool TakesRecipient(const SMSMessageRecord& message) const {
    (void)message;
    return true;
  }

  // Step 5 after the lock: the kind's preparation (joining long messages).
  // 0 when the message must wait: the branch has released everything but
  // the file's claim and the lock, which the skeleton releases
  // (keep_pending).
  virtual int Prepare(LinkSenderState& state, LinkMessage& msg) {
    (void)state;
    (void)msg;
    return 1;
  }
  // The sender used for the submit and the logs.
  virtual void ChooseSender(const SMSMessageRecord& message, char* out, size_t out_size);
  // Step 7: the submit; returns the result code (0 = accepted) and, on
  // failure, sets msg.ErrorText. The SMSC's message id is left in
  // msg.Message.ReceiptMessageId.
  virtual int32_t Submit(LinkSenderState& state, LinkMessage& msg) = 0;
  // Step 8: whether a failed submit fails the message for good.
  virtual bool IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) = 0;
  // After the result step and the lock's release. finished: the attempt is
  // over (success or permanent failure); success: it was sent.
  virtual void AfterResult(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) {
    (void)state;
    (void)msg;
    (void)finished;
    (void)success;
  }

  // A kind whose connection keeps several requests open (a window) has a
  // driver while such a connection runs: the skeleton then offers each
  // prepared message to it, with the message's claim and lock held by the
  // outcomes by ticket, instead of its own submit and result steps; the
  // outcomes come back through Outcomes(). BetweenFiles runs after each file
  // and each folder of a pass, so such a kind reads its answers even while
  // files are passed over.
  virtual LinkDriver* Driver() { return nullptr; }
  virtual LinkOutcomes* Outcomes() { return nullptr; }
  // The kind's submit options of a prepared message.
  virtual void SubmitOptions(const LinkMessage& msg, char* out, size_t out_size) {
    (void)msg;
    if (out_size) out[0] = '\0';
  }
  virtual void BetweenFiles(LinkSenderState& state) { (void)state; }

  // The connection between messages, kept by the kind as its protocol
  // needs (a keep-alive when one is due, reading what the peer sent):
  // AfterFile after each file of a pass, where a link that a failed submit
  // marked down (state.LinkDown) may come back up when its connection still
  // answers; EndOfPass after each pass, which decides state.LinkDown and,
  // while the link is up, waits up to wait_seconds for the peer, a new queue
  // file or a stop request; Pace while the send interval holds a message
  // back: reads what arrived, sets state.LinkDown when the connection is
  // gone, else waits up to wait_ms.
  virtual void AfterFile(LinkSenderState& state) = 0;
  virtual void EndOfPass(LinkSenderState& state, int wait_seconds) = 0;
  virtual void Pace(LinkSenderState& state, uint32_t wait_ms) = 0;

  // The branch's run from its settings to its end: the skeleton's
  // connection loop (RunLinkBranch) unless the kind has its own tries (a
  // GSM modem: allocation, device, initialisation, its own back-off).
  virtual void Run(LinkSenderState& state);
};

// The branch of a link (never null), made by the factory of the kind its
// name's prefix names in the registry of link kinds
// (gateway/links/linkkinds.h); a name no kind claims is a GSM modem.
std::unique_ptr<LinkBranch> MakeLinkBranch(const char* link_name);

// ---- The skeleton's parts, for the branches --------------------------------------------

// The settings re-check of the skeleton, one rule for every kind: when the
// settings snapshot changed since the last check, whether [SMSGW] ModemN
// still names the link, then the branch's CheckReload; every time the
// backup-route test, then the retry limit and the send interval.
void RecheckLinkSettings(LinkSenderState& state, LinkBranch& branch);
// The synchronous sending loop (steps 4 to 8), one pass after another while
// the link is up, no stop is requested and run again is clear.
void RunSynchronousLoop(LinkSenderState& state, LinkBranch& branch);
// One pass of it.
void RunSendingPass(LinkSenderState& state, LinkBranch& branch);
// The connection loop (steps 1 to 3 and the back-off) of a branch.
void RunLinkBranch(LinkSenderState& state, LinkBranch& branch);

// The success accounting of a file sent as part of another (a long message
// joined by the link): route counter, SMSSENT, SMSQSIZE (not for "MMSQ__"
// folders), the sent counts, an SMSOUT line "OK -- <link>" under its own
// file name and the "SMSOut" accounting event.
void RecordPartSent(LinkSenderState& state, const char* sub_folder, const char* file_name,
                    const SMSMessageRecord& message, const char* sender_used);
// The same for a part of a message that failed for good: an .ERR copy of
// the part, an SMSOUT line with the failure status, SMSFAILED, SMSQSIZE.
void RecordPartFailed(LinkSenderState& state, int fd, const char* path, const char* sub_folder,
                      const char* file_name, const SMSMessageRecord& message,
                      const char* sender_used, const char* error_text);
// The result steps of one message of the link, for submits completed away
// from the link thread: they touch no LinkSenderState and leave the file and
// its claim as they are. Sent: route counter, SMSSENT, SMSQSIZE (not for
// "MMSQ__" folders), the SMSOUT line with the SMSC's message id
// (msg.Message.ReceiptMessageId) and the "SMSOut" accounting event. Failed
// for good: SMSOUT line, accounting, alert, .ERR copy, rejection receipt
// with msg.FailureCode when one was asked for, SMSFAILED, SMSQSIZE. Retry:
// the "[ErrorDetail]" section with RetryCount + 1, SMSRETRY at the first
// failure, the "Retry Pending" SMSOUT line and accounting.
void RecordMessageSent(const char* link_name, LinkMessage& msg);
void RecordMessageFailed(const char* link_name, LinkMessage& msg);
void RecordMessageRetry(const char* link_name, LinkMessage& msg);

// Frees the claimed file's name and releases the claim: the file is kept as
// a spare for a new file of its folder (platform/files.h), or else deleted
// (its blocks freed on background threads).
void DeleteQueueFile(const char* path, FileClaim* claim);

// ---- Threads and connections ----------------------------------------------------------------

// The thread of link N ([SMSGW] "Modem%u"; 0: the virtual SMSC). Runs until
// shutdown or until the ModemN value is empty.
void ThreadProcessModem(uint32_t n);

// Starts the virtual SMSC (when [Inbound SMS Routing] has entries or
// SDKLinkEnabled is on) and, for every ModemN up to the first empty one,
// ThreadCount threads (at least one) of the link. Returns the number of
// threads started.
int StartLinkSenderThreads(bool sdk_link_enabled);

// Connects the TCP socket sock to host:port. A host followed by "#" and only
// digits is cut at the "#". A dotted address is tried once; a name is
// resolved and its IPv4 addresses tried in turn, starting at one chosen by
// the tick count. Each further address gets a fresh socket under the same
// descriptor number (bound again to the first one's local address when it
// was bound), since a socket is unusable after a failed connect. Each try
// waits at most kConnectTimeoutSeconds. Returns 0 when connected, 1 when not.
inline constexpr int kConnectTimeoutSeconds = 30;
int ConnectToHost(int sock, const char* host, uint16_t port);

// 1 when the route names a configured link or the RouteName (or
// BackupForRoute) of one, without regard to case.
int IsKnownSMSCRoute(const char* route);
