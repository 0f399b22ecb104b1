/* The CIMD2 client library oxelnk (liboxelnk.so): the gateway's CIMD links
 * speak the CIMD2 protocol to an SMSC through these entries.
 *
 * The library has no threads of its own. Every entry runs on the caller's
 * thread and works on the TCP socket the caller made and owns (the caller
 * closes it); the receive callbacks and the submit result callback run on
 * the thread that is inside CIMDYield, with no library lock held. Each
 * socket is used by one thread at a time; several threads may work at once,
 * each on its own socket. The entries take the link name first and the
 * socket second.
 *
 * Calling order: CIMDSetDebugMode and the callback registrations at set-up;
 * per connection CIMDConnect, CIMDBind (login, operation 01), then
 * CIMDSubmitMessage (03) or CIMDSubmitMessageAsync, CIMDEnquireLink (alive,
 * 40), CIMDCheckLinkStatus and CIMDYield while the connection is usable,
 * optionally CIMDLogout (02) at the end. A connection accepted from an SMSC
 * needs no connect and no login: CIMDYield and CIMDCheckLinkStatus alone,
 * with an empty link name. Our packet numbers are odd, 001 to 255.
 *
 * Results: 0 done; CIMD_RESULT_NO_CONNECTION, CIMD_RESULT_NOT_SENT,
 * CIMD_RESULT_NO_ANSWER; otherwise the error code (parameter 900) of the
 * SMSC's answer. CIMDErrorText gives the text of each.
 *
 * Receipts: every accepted submit is remembered in the account library's
 * SMSC message-id store under the interface word "CIMD", keyed by the
 * "destination:timestamp" (021 and 060) of the SMSC's answer, with the
 * "OurMsgId=" and "LocalUser=" of the options text and the message's sender
 * and recipient. A status report (23) for a known key reaches the extended
 * callback with the gateway's id, the receipt flags and
 * "RouteToLocalUser=<account>"; an unknown key passes with the SMSC's own.
 */
#ifndef OXEL_PLATFORM_NK_OXELNK_H
#define OXEL_PLATFORM_NK_OXELNK_H

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CIMD_RESULT_NO_CONNECTION (-1) /* not connected, or the connection is broken */
#define CIMD_RESULT_NOT_SENT (-2)      /* the frame could not be sent (or not be made) */
#define CIMD_RESULT_NO_ANSWER (-3)     /* no answer in time, or the connection ended first */
#define CIMD_RESULT_WINDOW_FULL (-4)   /* CIMDSubmitMessageAsync: every packet number is outstanding */

#define CIMD_FLAG_RECEIPT_REQUESTED 0x02
#define CIMD_FLAG_IS_RECEIPT 0x04
#define CIMD_FLAG_RECEIPT_DELIVERED 0x08
#define CIMD_FLAG_RECEIPT_ENROUTE 0x10
#define CIMD_FLAG_RECEIPT_FAILED 0x20
#define CIMD_FLAG_FAILURE_RECEIPT 0x40

/* Seconds a submit, login, alive or logout waits for its answer. */
#define CIMD_ANSWER_SECONDS 30

/* A message from the SMSC (operation 20), without flags and id. Return 1
 * when the message was taken (answered 70 without error); any other value
 * answers it with error 9, so that it comes again. */
typedef int (*CimdReceiveMessageCallback)(const char* link, const char* sender, const char* recipient,
                                          int pid, int dcs, const char* udh, const char* data, int binary);
/* A message (20) or status report (23): the arguments as the UCP library's
 * receive callback gives them. When registered it is called instead of the
 * plain callback. Without it, status reports are answered with error 9. */
typedef int (*CimdReceiveMessageCallbackEx)(const char* link, const char* sender, const char* recipient,
                                            int pid, int dcs, const char* udh, const char* data, int flags,
                                            int binary, const char* message_id,
                                            const char* extra_parameters);
/* The answer to a CIMDSubmitMessageAsync: packet as that call returned it,
 * result as CIMDSubmitMessage would have returned it, smsc_id the
 * "destination:timestamp" of a positive answer (else empty). */
typedef void (*CimdSubmitResultCallback)(const char* link, int socket, int packet, int result,
                                         const char* smsc_id);

OXEL_EXPORT int CIMDConnect(const char* link, int socket, const char* host, int port);
OXEL_EXPORT int CIMDBind(const char* link, int socket, const char* user, const char* password);
/* Submits one message and waits for its answer; options as for the UCP
 * library (OurMsgId and LocalUser are stored for the receipt). */
OXEL_EXPORT int CIMDSubmitMessage(const char* link, int socket, const char* sender, const char* options,
                                  const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                  int flags, int binary);
/* The same without waiting: the packet number the answer will carry, or a
 * negative result code. */
OXEL_EXPORT int CIMDSubmitMessageAsync(const char* link, int socket, const char* sender, const char* options,
                                       const char* recipient, int pid, int dcs, const char* udh,
                                       const char* data, int flags, int binary);
OXEL_EXPORT const char* CIMDErrorText(int code);
OXEL_EXPORT int CIMDEnquireLink(const char* link, int socket, const char* user);
OXEL_EXPORT int CIMDCheckLinkStatus(const char* link, int socket);
/* As UCPYield. */
OXEL_EXPORT int CIMDYield(const char* link, int socket, int seconds);
/* Logs out (operation 02) and waits for the answer. */
OXEL_EXPORT int CIMDLogout(const char* link, int socket);
OXEL_EXPORT CimdReceiveMessageCallback CIMDSetReceiveMessageCallback(CimdReceiveMessageCallback callback);
OXEL_EXPORT CimdReceiveMessageCallbackEx CIMDSetReceiveMessageCallbackEx(CimdReceiveMessageCallbackEx callback);
OXEL_EXPORT CimdSubmitResultCallback CIMDSetSubmitResultCallback(CimdSubmitResultCallback callback);
/* Non-zero: every frame is traced to CIMDDEBUG.LOG (passwords masked). */
OXEL_EXPORT int CIMDSetDebugMode(int flag);

#ifdef __cplusplus
}
#endif

#endif
