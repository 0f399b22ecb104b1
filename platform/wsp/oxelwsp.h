/* The WAP library (liboxelwsp.so): requests through a WAP gateway, the
 * dial-up entries, and one modem shared by name between the gateway's modem
 * link, its MMS retrieval and the MMSC's MM1 route (another process).
 *
 * Programs bind these 15 entries by name; the first 11 are required.
 *
 * Requests. The caller owns the socket: a UDP socket for a WAP gateway given
 * by its address ("10.1.2.3", port 9200, or "10.1.2.3:9202"), a TCP socket
 * for one whose address starts with "http:" ("http://proxy:8080", port 80
 * when none is named), which is then an HTTP proxy. WSPConnect fills the
 * caller's session record (OXELWSP_SESSION_SIZE octets, the smallest room a
 * caller gives) and, for "http:", connects the TCP socket. WSPRequest takes
 * the request as HTTP text: request line ("GET url HTTP/1.1" or "POST ..."),
 * header lines, an empty line, then the body (Content-Length octets when the
 * header is there, else the rest of the text). Over UDP it travels as one
 * connectionless WSP Get or Post and the Reply comes back in HTTP form:
 * "HTTP/1.1 <status>", the content type, the other headers by name, an empty
 * line and the body. The answer is a heap block (with a NUL after it) that
 * the caller frees with GWfree; no answer in time leaves it null and gives 0.
 * Replies from another address or for another transaction are dropped.
 *
 * Dial-up. Linux has no dial-up networking here: the network is up as it is,
 * so WSPRasDial answers 0 at once and WSPRasHangUp does nothing; the list,
 * user and modem name entries give empty results, and the modem driver
 * entries report (in the debug log) that they cannot act.
 *
 * Modems. ModemAllocate holds a lock file per modem name (MODEMS/ in the data
 * folder, an exclusive flock on an open file, dropped by the kernel when a
 * holder dies) while the modem is allocated; a waiter marks its request with
 * a shared flock on the modem's request file, which the holder's
 * ModemRequested sees. The handle is freed by ModemRelease.
 *
 * Debug lines go to OXELWSPDEBUG.LOG in the program's debug-log folder, with
 * Authorization values masked.
 */
#ifndef OXEL_PLATFORM_WSP_OXELWSP_H
#define OXEL_PLATFORM_WSP_OXELWSP_H

#include <stdint.h>

#ifndef OXEL_EXPORT
#define OXEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Room of the session record WSPConnect fills (the MMS retrieval gives 100
 * octets, the MM1 route 4096). */
#define OXELWSP_SESSION_SIZE 100

/* An allocated modem; null means none. */
typedef void* ModemHandle;

/* 0: the data connection is up (always, on Linux). */
OXEL_EXPORT int WSPRasDial(const char* profile, const char* apn, const char* apn_user,
                           const char* apn_password, const char* wap_gateway);
OXEL_EXPORT void WSPRasHangUp(const char* profile);
/* Fills buffer (capacity octets, NUL included) with the text of a dial-up
 * error code; returns 1. */
OXEL_EXPORT int WSPRasGetErrorString(uint32_t code, char* buffer, uint32_t capacity);

/* Non-zero when the session stands (the record is filled, a TCP socket
 * connected). extra_headers are the User-Agent and x-wap-profile lines, which
 * the callers also put into each request; they are kept only for the log. */
OXEL_EXPORT int WSPConnect(int socket, const char* wap_gateway, const char* extra_headers,
                           void* session, const char* profile);
/* 1 with *response (GWmalloc) and *response_length set; 0 with *response null
 * when the request text is malformed or no answer came in time. */
OXEL_EXPORT int WSPRequest(int socket, const char* wap_gateway, void* session, const char* request,
                           uint32_t request_length, char** response, uint32_t* response_length,
                           const char* profile);
OXEL_EXPORT void WSPDisconnect(int socket, const char* wap_gateway, void* session,
                               const char* profile);

/* Waits up to seconds for the modem (0: tries once), giving up early when
 * *stop_flag becomes non-zero. Null when the modem is busy. */
OXEL_EXPORT ModemHandle ModemAllocate(const char* modem_name, uint32_t seconds,
                                      volatile int32_t* stop_flag);
/* Non-zero when another activity waits for the modem. */
OXEL_EXPORT int ModemRequested(ModemHandle handle);
OXEL_EXPORT void ModemRelease(ModemHandle handle);

/* The dial-up entries into a list: none here; returns the count (0). */
OXEL_EXPORT int RasLoadListOrComboBox(void* list, const char* selected);
/* Empty user and password; returns 0 (no entry). */
OXEL_EXPORT int RasGetUserAndPassword(const char* profile, char* user, uint32_t user_size,
                                      char* password, uint32_t password_size);
/* Empty modem name; returns 0 (no entry). */
OXEL_EXPORT int RasGetModemName(const char* profile, char* modem_name, uint32_t size);
/* 0: no context id can be read (logged). */
OXEL_EXPORT int ModemGetCIDForAPN(const char* modem_name, const char* apn);
/* 0: the modem driver's strings cannot be changed (logged). */
OXEL_EXPORT int ModemDriverUpdateInitStrings(const char* modem_name, const char* init_strings);
/* Cannot reset a modem here (logged). */
OXEL_EXPORT void ModemReset(const char* modem_name);

#ifdef __cplusplus
}
#endif

#endif /* OXEL_PLATFORM_WSP_OXELWSP_H */
