/* The UCP/EMI client library oxelemi (liboxelemi.so): the gateway's UCP
 * links speak the UCP/EMI protocol to an SMSC through these entries.
 *
 * The library has no threads of its own. Every entry runs on the caller's
 * thread and works on the TCP socket the caller made and owns (the caller
 * closes it); the receive callback and the submit result callback run on
 * the thread that is inside UCPYield, with no library lock held. Each
 * socket is used by one thread at a time; several threads may work at once,
 * each on its own socket.
 *
 * Calling order: UCPSetDebugMode and the callback registrations at set-up;
 * per connection UCPConnect, UCPBind, then UCPSubmitMessage (or
 * UCPSubmitMessageAsync), UCPEnquireLink, UCPCheckLinkStatus and UCPYield
 * while the connection is usable. A connection accepted from an SMSC (the
 * receive listener) needs no connect and no login: UCPYield and
 * UCPCheckLinkStatus alone, with a null link name.
 *
 * Results: 0 done; UCP_RESULT_NO_CONNECTION, UCP_RESULT_NOT_SENT,
 * UCP_RESULT_NO_ANSWER; otherwise the error code of the SMSC's negative
 * result (1 checksum error, 2 syntax error, ...). UCPErrorText gives the
 * text of each.
 *
 * Receipts: every accepted submit is remembered in the account library's
 * SMSC message-id store under the interface word "UCP", keyed by the
 * "AdC:SCTS" of the SMSC's answer, with the "OurMsgId=" (gateway message
 * id) and "LocalUser=" (account) of the options text and the message's
 * sender and recipient. A delivery notification (operation 53) for a known
 * key reaches the callback with the gateway's id, the receipt flags and
 * "RouteToLocalUser=<account>" as its extra parameters; an unknown key
 * passes with the SMSC's own "AdC:SCTS".
 */
#ifndef OXEL_PLATFORM_EMI_OXELEMI_H
#define OXEL_PLATFORM_EMI_OXELEMI_H

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define UCP_RESULT_NO_CONNECTION (-1) /* not connected, or the connection is broken */
#define UCP_RESULT_NOT_SENT (-2)      /* the frame could not be sent (or not be made) */
#define UCP_RESULT_NO_ANSWER (-3)     /* no answer in time, or the connection ended first */
#define UCP_RESULT_WINDOW_FULL (-4)   /* UCPSubmitMessageAsync: every TRN is outstanding */

/* Message flags of the submit entries and the receive callback. */
#define UCP_FLAG_RECEIPT_REQUESTED 0x02
#define UCP_FLAG_IS_RECEIPT 0x04
#define UCP_FLAG_RECEIPT_DELIVERED 0x08
#define UCP_FLAG_RECEIPT_ENROUTE 0x10
#define UCP_FLAG_RECEIPT_FAILED 0x20
#define UCP_FLAG_FAILURE_RECEIPT 0x40

/* Seconds a submit, login or enquire link waits for its answer. */
#define UCP_ANSWER_SECONDS 30

/* A message (operation 52) or delivery notification (53) from the SMSC:
 * link as given to UCPYield (may be null); sender and recipient; pid; dcs;
 * udh in hex with its length octet, or empty; data UTF-8 text, or hex when
 * binary is 1; flags UCP_FLAG_ bits; message_id the gateway's id of a known
 * receipt, else the SMSC's "AdC:SCTS"; extra_parameters "key=value" items
 * separated by "; " or null. Return 1 when the message was taken: the SMSC
 * is then answered positively; any other value answers it negatively (error
 * 04), so that it comes again. */
typedef int (*UcpReceiveMessageCallback)(const char* link, const char* sender, const char* recipient,
                                         int pid, int dcs, const char* udh, const char* data, int flags,
                                         int binary, const char* message_id,
                                         const char* extra_parameters);

/* The answer to a UCPSubmitMessageAsync: trn as that call returned it,
 * result as UCPSubmitMessage would have returned it, smsc_id the "AdC:SCTS"
 * of a positive answer (else empty). */
typedef void (*UcpSubmitResultCallback)(int socket, const char* link, int trn, int result,
                                        const char* smsc_id);

/* Connects socket to host:port. 0 connected; UCP_RESULT_NO_CONNECTION. */
OXEL_EXPORT int UCPConnect(int socket, const char* link, const char* host, int port);
/* Logs in (operation 60). 0 logged in; else a result code. */
OXEL_EXPORT int UCPBind(int socket, const char* link, const char* user, const char* password);
/* Submits one message (operation 51) and waits for its answer. text is not
 * used (the gateway passes an empty one); options "BillingInfo=...;
 * LocalUser=...; OurMsgId=..." (OurMsgId and LocalUser are stored for the
 * receipt). 0 accepted; else a result code. */
OXEL_EXPORT int UCPSubmitMessage(int socket, const char* link, const char* sender, const char* text,
                                 const char* recipient, int pid, int dcs, const char* udh,
                                 const char* data, int flags, int binary, const char* options);
/* The same submit without waiting: the TRN (0..99) the answer will carry,
 * which UCPYield hands to the submit result callback; or a negative result
 * code. */
OXEL_EXPORT int UCPSubmitMessageAsync(int socket, const char* link, const char* sender,
                                      const char* text, const char* recipient, int pid, int dcs,
                                      const char* udh, const char* data, int flags, int binary,
                                      const char* options);
/* The text of a result code; owned by the library. */
OXEL_EXPORT const char* UCPErrorText(int code);
/* Sends an alert (operation 31) with user as its address and waits for the
 * answer. 0 answered; else a result code. */
OXEL_EXPORT int UCPEnquireLink(int socket, const char* link, const char* user);
/* Non-zero while the connection is usable; 0 when closed or broken. */
OXEL_EXPORT int UCPCheckLinkStatus(int socket, const char* link);
/* Reads and answers what the SMSC sends for up to seconds (0: what is there
 * now), calling the callbacks. Returns early, once nothing more is waiting,
 * after it handed over a submit result. 0, or UCP_RESULT_NO_CONNECTION when
 * the connection ended (outstanding asynchronous submits are then handed
 * over as UCP_RESULT_NO_ANSWER). */
OXEL_EXPORT int UCPYield(int socket, const char* link, int seconds);
/* Registers the receive callback (library-wide); returns the previous one. */
OXEL_EXPORT UcpReceiveMessageCallback UCPSetReceiveMessageCallback(UcpReceiveMessageCallback callback);
/* Registers the submit result callback; returns the previous one. */
OXEL_EXPORT UcpSubmitResultCallback UCPSetSubmitResultCallback(UcpSubmitResultCallback callback);
/* Non-zero: every frame is traced to UCPDEBUG.LOG (passwords masked).
 * Returns the flag. */
OXEL_EXPORT int UCPSetDebugMode(int flag);

#ifdef __cplusplus
}
#endif

#endif
