/* The SMPP library oxellink (liboxellink.so): the SMPP client functions of the
 * gateway's SMPP links and the server functions of its SMPP server sessions.
 *
 * The gateway loads the library by name and binds these entries by name. The
 * library has no threads of its own: every entry runs on the caller's thread,
 * works on the socket (and optional TLS session) the caller owns, and calls
 * the registered callbacks on that same thread with no library lock held.
 * Any entry may be called from several threads at once, each thread on its
 * own socket.
 *
 * Calling order:
 *  1. Set-up, once, before any session: SMPPSetDebugMode,
 *     SMPPServerSetReceiveMessageCallback, SMPPServerSetActivityCallback,
 *     SMPPServerSetCommitCallback;
 *     each SMPP link thread calls SMPPSetReceiveMessageCallback when it starts.
 *  2. Client connection: the caller makes the socket, SMPPConnect, optionally
 *     a TLS session on the connected socket, SMPPBind; then, while
 *     SMPPCheckLinkStatus reports the connection open: SMPPYield,
 *     SMPPSubmitMessage or SMPPSubmitMessageAsync, SMPPEnquireLink,
 *     SMPPReceiveFromAsyncQ; finally SMPPUnbind, then the caller frees the
 *     session and closes the socket.
 *  3. Server connection: the caller accepts the socket (and TLS session),
 *     SMPPServerWaitForLogin, checks the account, SMPPServerAcceptLogin or
 *     SMPPServerRejectLogin; then SMPPServerYield and SMPPServerSubmitMessage
 *     until the session ends.
 *  4. SMPPErrorText at any time.
 *
 * "link" is the SMSC link's name, which is also the SMSGW.INI section of the
 * link's own settings (empty: [SMPP]). Session results are an SMPP
 * command_status, or one of the SMPP_RESULT_ values below; SMPPErrorText turns
 * each into text.
 */
#ifndef OXEL_SMPP_OXELLINK_H
#define OXEL_SMPP_OXELLINK_H

#include <stddef.h>
#include <stdint.h>

#include "platform/acct/oxelacct.h"

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A connected TCP socket descriptor. */
typedef int SmppSocket;
/* A session of the TLS library oxeltls (its TlsSession); 0 = none, the plain
 * socket is used. */
typedef uint32_t SmppTlsSession;

/* Results of the session functions besides an SMPP command_status. */
#define SMPP_RESULT_NO_CONNECTION (-1) /* not connected */
#define SMPP_RESULT_SEND_ERROR (-2)    /* send error, or connection found closed */
#define SMPP_RESULT_NO_RESPONSE (-3)   /* no response in time, or connection lost */
/* A server receive callback's answer when a commit callback is set: the
 * message is taken but not yet durable; it is answered after the commit. */
#define SMPP_RESULT_DEFERRED (-4)

/* Message flags, outbound (submit) and inbound (callbacks). */
#define SMPP_FLAG_REPLY_PATH 0x01         /* reply path requested */
#define SMPP_FLAG_RECEIPT_REQUESTED 0x02  /* delivery receipt requested */
#define SMPP_FLAG_IS_RECEIPT 0x04         /* the message is a delivery receipt */
#define SMPP_FLAG_RECEIPT_DELIVERED 0x08  /* receipt: delivered */
#define SMPP_FLAG_RECEIPT_ENROUTE 0x10    /* receipt: en route */
#define SMPP_FLAG_RECEIPT_FAILED 0x20     /* receipt: failure or other state */
#define SMPP_FLAG_FAILURE_RECEIPT 0x40    /* failure receipt requested */

/* Bind commands of SMPPBind. */
#define SMPP_BIND_RECEIVER 1
#define SMPP_BIND_TRANSMITTER 2
#define SMPP_BIND_TRANSCEIVER 9

/* Buffer sizes the callers give and the callbacks get. */
#define SMPP_MESSAGE_ID_SIZE 150        /* message id buffers, in and out */
#define SMPP_EXTRA_PARAMETERS_SIZE 250  /* the client callback's extra parameters */
#define SMPP_LOGIN_FIELD_SIZE 500       /* system id and password of a bind */

/* Reasons of DllEntryPoint. */
#define SMPP_PROCESS_DETACH 0
#define SMPP_PROCESS_ATTACH 1
#define SMPP_THREAD_ATTACH 2
#define SMPP_THREAD_DETACH 3

/* ---- Callbacks ------------------------------------------------------------ */

/* Client receive callback: a message or receipt from an SMSC (deliver_sm or
 * data_sm), called on the thread that reads the link.
 *   link: the link name given to the reading call (may be empty);
 *   sender, recipient: at most 149 characters, "+" in front for TON 1;
 *   pid, dcs: protocol_id and data_coding;
 *   udh: user data header in hex with its length octet, or empty;
 *   data: UTF-8 text, or hex of the user data when binary is 1;
 *   flags: SMPP_FLAG_ bits;
 *   message_id: for a receipt the receipted message id (the gateway's id once
 *     resolved), at most 149 characters;
 *   extra_parameters: SMPP_EXTRA_PARAMETERS_SIZE bytes, writable; key=value
 *     items separated by "; ".
 * A non-zero result with "SMSCMsgId=" left in extra_parameters makes that
 * value the message_id of the data_sm_resp. */
typedef int (*SmppReceiveCallbackArgs)(const char* link, const char* sender, const char* recipient,
                                       int pid, int dcs, const char* udh, const char* data,
                                       int flags, int binary, const char* message_id,
                                       char* extra_parameters);

/* Server receive callback: a submit_sm or data_sm from a client bound to the
 * gateway's SMPP server, called on the session's thread.
 *   peer_address: the client's IPv4 address, dotted;
 *   account: the account given to the reading call, empty when none;
 *   receipted_message_id: from the receipted_message_id TLV, else empty;
 *   message_id_out: SMPP_MESSAGE_ID_SIZE bytes for the message id to return;
 *   extra_parameters: at most 249 characters.
 * Result 0 accepts the message; any other value is sent back as the
 * response's command_status. */
typedef int (*SmppServerReceiveCallbackArgs)(const char* peer_address, const char* account,
                                             const char* sender, const char* recipient, int pid,
                                             int dcs, const char* udh, const char* data, int flags,
                                             int binary, const char* receipted_message_id,
                                             char* message_id_out, const char* extra_parameters);

/* Commit callback of server connections, called on the session's thread
 * while a server reading call runs: before the reader waits for more input
 * (fewer answers than it committed last first wait for more submits, at
 * most as long as its last commit took and 5 ms), once 64 answers are held,
 * and before the reading call returns, when
 * submits were answered SMPP_RESULT_DEFERRED since the last call. count is
 * the number of answers held, in the order the submits came; for each the
 * callback sets statuses[i] (0 once the message is durable, else the
 * command_status to send) and may rewrite its message id, message_ids + i *
 * SMPP_MESSAGE_ID_SIZE (as the receive callback gave it). The library then
 * sends the answers in that order. Without a commit callback a deferred
 * answer is sent as ESME_RSYSERR. */
typedef void (*SmppServerCommitCallback)(SmppSocket socket, int count, int* statuses, char* message_ids);

/* Activity callback of server connections: event 0 = a PDU other than an
 * awaited response arrived on the socket, event 1 = the client unbound and
 * the socket was shut down in both directions. */
typedef void (*SmppActivityCallback)(SmppSocket socket, int event);

/* ---- Windowed submits ----------------------------------------------------- */

/* A local time broken down, in the field order of the system's time records
 * (16 bytes): the account library's record of it. */
typedef SMSCSubmitTime SmppSystemTime;

/* One windowed submit. The gateway allocates it zeroed, fills it and hands it
 * to SMPPSubmitMessageAsync; the library stamps it, keeps it on the list of
 * its socket until it is answered, expires or is abandoned, then completes
 * it: status and message id first, Done := 1 last, then the queue event is
 * signalled. From Done on the record belongs to the gateway again, which
 * frees it. Done and Abandon are read and written with atomic operations.
 * Character fields of n bytes hold at most n - 1 characters and a NUL. */
typedef struct AsyncSubmitRecord {
  int32_t RequestFile;          /* open queue file of the message (gateway) */
  SmppSocket Socket;            /* connection the PDU went out on */
  uint32_t Sequence;            /* sequence_number of the PDU sent */
  int32_t Done;                 /* 1 when completed */
  int32_t Abandon;              /* 1: complete without waiting for the response */
  int32_t Status;               /* 0, the response's command_status, -2 or -3 */
  uint32_t SubmitTime;          /* seconds since 1970, taken just before the send */
  char QueueFilePath[261];      /* full path of the queue file */
  char FileName[261];           /* queue file name as found */
  char QueueSubFolder[261];     /* queue sub-folder the file came from */
  int32_t TrackReceipt;         /* registered_delivery of the PDU sent */
  char MessageId[150];          /* in: receipted message id; out: the SMSC's message id */
  int32_t DeferredTracking;     /* stays 0 */
  char LinkName[150];
  char GatewayMessageId[150];   /* the queue file name without its extension */
  char SubmittedBy[500];
  char Recipient[150];
  int32_t Binary;
  uint8_t PID;
  uint8_t DCS;
  char UDH[500];                /* user data header, hex */
  char Data[8192];              /* text or hex data */
  char SubmitUser[250];         /* local account that submitted the message */
  char Sender[150];
  int32_t RetryCount;
  int32_t RetryMaxAttempts;
  int32_t MessageFlags;         /* SMPP_FLAG_ bits */
  uint32_t ResponseTimeout;     /* seconds the record may wait for its response */
  SmppSystemTime LastRetryTime;
  SmppSystemTime FirstAttemptTime;
  int32_t SarLockHandle;        /* segment lock of a long message, -1 none */
  InterfaceEventHandle QueueEvent;             /* the link queue's event (CreateEventForInterface),
                                                  signalled at completion; may be null */
  struct AsyncSubmitRecord* GatewayNext;       /* the gateway's chain of the link's queue */
  struct AsyncSubmitRecord* LibraryNext;       /* the library's chain of the socket's list */
} AsyncSubmitRecord;

/* ---- Entries -------------------------------------------------------------- */

/* Load and unload (the library runs it itself when it is loaded and
 * unloaded); reason SMPP_PROCESS_ATTACH or SMPP_PROCESS_DETACH, thread
 * reasons do nothing. Returns 1. */
OXEL_EXPORT int DllEntryPoint(void* module, uint32_t reason, void* reserved);

/* Debug mode: non-zero writes SMPPDEBUG.LOG with the PDU dumps. Returns the
 * flag. */
OXEL_EXPORT int SMPPSetDebugMode(int flag);

/* Each stores the callback and returns the one stored before (null at
 * first). */
OXEL_EXPORT SmppReceiveCallbackArgs SMPPSetReceiveMessageCallback(SmppReceiveCallbackArgs callback);
OXEL_EXPORT SmppServerReceiveCallbackArgs
SMPPServerSetReceiveMessageCallback(SmppServerReceiveCallbackArgs callback);
OXEL_EXPORT SmppActivityCallback SMPPServerSetActivityCallback(SmppActivityCallback callback);
OXEL_EXPORT SmppServerCommitCallback SMPPServerSetCommitCallback(SmppServerCommitCallback callback);

/* Client connection. */
OXEL_EXPORT int SMPPConnect(SmppSocket socket, const char* link, const char* host, int port);
OXEL_EXPORT int SMPPCheckLinkStatus(SmppSocket socket, SmppTlsSession session, const char* link);
OXEL_EXPORT void SMPPYield(SmppSocket socket, SmppTlsSession session, const char* link,
                           int interface_version, int seconds, int* link_error);
OXEL_EXPORT int SMPPBind(SmppSocket socket, SmppTlsSession session, const char* link,
                         int interface_version, int bind_command, const char* system_id,
                         const char* password, const char* system_type);
OXEL_EXPORT int SMPPEnquireLink(SmppSocket socket, SmppTlsSession session, const char* link,
                                int interface_version);
OXEL_EXPORT int SMPPUnbind(SmppSocket socket, SmppTlsSession session, const char* link,
                           int interface_version);
/* Text of a result code; never null. */
OXEL_EXPORT const char* SMPPErrorText(int code);

/* One message to the SMSC. data may be rewritten (a last octet that would be
 * ambiguous); message_id (SMPP_MESSAGE_ID_SIZE) holds the receipted message
 * id of a receipt on entry and the SMSC's message id on return. */
OXEL_EXPORT int SMPPSubmitMessage(SmppSocket socket, SmppTlsSession session, const char* link,
                                  int interface_version, const char* sender, const char* recipient,
                                  int pid, int dcs, const char* udh, char* data, int flags,
                                  int binary, char* message_id, const char* gateway_message_id,
                                  const char* options);
/* The same PDU without waiting: the record is stamped and kept until it is
 * answered or expires. Returns 0 when sent and queued, else -2 (the record is
 * then completed with status -2 at once). */
OXEL_EXPORT int SMPPSubmitMessageAsync(SmppSocket socket, SmppTlsSession session, const char* link,
                                       int interface_version, const char* sender,
                                       const char* recipient, int pid, int dcs, const char* udh,
                                       char* data, int flags, int binary, char* message_id,
                                       const char* gateway_message_id, const char* options,
                                       AsyncSubmitRecord* record);
OXEL_EXPORT int SMPPReceiveFromAsyncQ(const char* link);

/* Server connection. system_id and password receive at most
 * SMPP_LOGIN_FIELD_SIZE - 1 characters; the sequence comes back as received
 * and goes unchanged into the accept or reject call; interface_version may be
 * null. */
OXEL_EXPORT int SMPPServerWaitForLogin(SmppSocket socket, SmppTlsSession session, int seconds,
                                       char* system_id, char* password, uint32_t* sequence,
                                       uint32_t* command_id, int* interface_version);
OXEL_EXPORT int SMPPServerAcceptLogin(SmppSocket socket, SmppTlsSession session, uint32_t sequence,
                                      uint32_t command_id, int interface_version);
OXEL_EXPORT int SMPPServerRejectLogin(SmppSocket socket, SmppTlsSession session, uint32_t sequence,
                                      uint32_t command_id);
OXEL_EXPORT void SMPPServerYield(SmppSocket socket, SmppTlsSession session, int seconds,
                                 const char* account, int* link_error);
OXEL_EXPORT int SMPPServerEnquireLink(SmppSocket socket, SmppTlsSession session,
                                      const char* account);
OXEL_EXPORT int SMPPServerSubmitMessage(SmppSocket socket, SmppTlsSession session,
                                        const char* account, const char* sender,
                                        const char* recipient, int pid, int dcs, const char* udh,
                                        char* text, int flags, int binary,
                                        const char* receipted_message_id, const char* unused,
                                        const char* options);

#ifdef __cplusplus
}  // extern "C"
#define OXELLINK_STATIC_ASSERT static_assert
#else
#define OXELLINK_STATIC_ASSERT _Static_assert
#endif

/* The one layout of AsyncSubmitRecord that the gateway and the library share
 * (LP64). */
OXELLINK_STATIC_ASSERT(sizeof(SmppSystemTime) == 16, "SmppSystemTime is 16 bytes");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, RequestFile) == 0, "RequestFile");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Socket) == 4, "Socket");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Sequence) == 8, "Sequence");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Done) == 12, "Done");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Abandon) == 16, "Abandon");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Status) == 20, "Status");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, SubmitTime) == 24, "SubmitTime");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, QueueFilePath) == 28, "QueueFilePath");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, FileName) == 289, "FileName");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, QueueSubFolder) == 550, "QueueSubFolder");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, TrackReceipt) == 812, "TrackReceipt");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, MessageId) == 816, "MessageId");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, DeferredTracking) == 968, "DeferredTracking");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, LinkName) == 972, "LinkName");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, GatewayMessageId) == 1122, "GatewayMessageId");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, SubmittedBy) == 1272, "SubmittedBy");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Recipient) == 1772, "Recipient");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Binary) == 1924, "Binary");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, PID) == 1928, "PID");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, DCS) == 1929, "DCS");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, UDH) == 1930, "UDH");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Data) == 2430, "Data");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, SubmitUser) == 10622, "SubmitUser");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, Sender) == 10872, "Sender");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, RetryCount) == 11024, "RetryCount");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, RetryMaxAttempts) == 11028, "RetryMaxAttempts");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, MessageFlags) == 11032, "MessageFlags");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, ResponseTimeout) == 11036, "ResponseTimeout");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, LastRetryTime) == 11040, "LastRetryTime");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, FirstAttemptTime) == 11056, "FirstAttemptTime");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, SarLockHandle) == 11072, "SarLockHandle");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, QueueEvent) == 11080, "QueueEvent");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, GatewayNext) == 11088, "GatewayNext");
OXELLINK_STATIC_ASSERT(offsetof(AsyncSubmitRecord, LibraryNext) == 11096, "LibraryNext");
OXELLINK_STATIC_ASSERT(sizeof(AsyncSubmitRecord) == 11104, "AsyncSubmitRecord is 11104 bytes");

#undef OXELLINK_STATIC_ASSERT

#endif /* OXEL_SMPP_OXELLINK_H */
