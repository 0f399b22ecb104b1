// Accounting callbacks: an outside accounting server watches and steers the
// gateway's traffic through HTTP GET requests to one base URL
// (SMSAccountingURL). A pre-authorisation request asks whether a message may
// be sent; the answer may refuse it with an SMPP error code and a text, name
// the link that must carry it, set a charge and hand back user data. Event
// requests report submissions ("SMSSend"), delivery results ("SMSOut") and
// received messages and receipts ("SMSIN").
//
// Requests are the base URL followed by percent-encoded items; connections to
// the server are kept open in one pool and reused. Every routine runs on its
// caller's thread; many may run at once.
//
// The answer is searched, without regard to case, for the reply keys
// "SMPPErrorCode=", "PreAuth=Deny", "RejectMessage=", "RouteCharge=",
// "UserData=" and "SMSCRoute=".
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lists.h"
#include "platform/tls/oxeltls.h"

// Room for each text a pre-authorisation hands out (route, charge, user
// data, refusal text): 100 characters.
inline constexpr size_t kAccountingTextSize = 101;
// The command status of a refusal without a code of its own (and of a
// pre-authorisation that got no answer): the SMPP throttling error.
inline constexpr int kAccountingRefused = 88;
// How long a request waits for the answer.
inline constexpr uint32_t kAccountingTimeoutSeconds = 20;

// The settings read once at start: the base URL (at most 499 characters;
// empty switches every callback off) and AccountingKeepAlive (reuse
// connections through the pool). main calls it before any thread runs.
// SMSAccountingPreAuthPerRecip is read from SMSGW.INI at every
// pre-authorisation.
void SetAccountingSettings(const char* base_url, bool keep_alive);

// 1 when value names a configured link (Modem1, Modem2 ... in [SMSGW], up to
// the first empty key) or the RouteName of a link's section, without regard
// to case: the links a message may be routed to by name.
bool IsConfiguredLink(const char* value);

// Asks whether a message may be sent. recipients: one recipient or a list
// ("To", left out when empty); binary, pid, dcs, udh (hex) and data describe
// the message (binary GSM 7-bit and UCS-2 data go as UTF-8 "Text");
// requested_route: the link the submitter asked for. The outputs (each
// kAccountingTextSize bytes, or null when not wanted): route_out the link the
// server names (cleared when it names no configured link), charge_out
// ("RouteCharge="), user_data_out ("UserData="), refusal_out the text of a
// refusal. Returns 0 when the message may be sent, else the SMPP command
// status to report (88 when the server did not answer).
int SMSAccountingPreAuth(const char* type, const char* account, const char* recipients,
                         uint32_t message_count, const char* client_address, const char* sender,
                         int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                         int receipt_requested, const char* requested_route, char* route_out,
                         char* charge_out, char* user_data_out, char* refusal_out);

// The same for a list of recipients. With SMSAccountingPreAuthPerRecip on:
// one request per recipient, in order, each with message_count divided by
// the number of recipients, until one is refused; the route, charge and user
// data of each request asked are appended to the lists given (one entry per
// recipient asked). Otherwise one request for all (the recipients joined by
// "," when there are at most 100, else no "To"), and the lists stay as
// they are.
int SMSAccountingPreAuthRecipients(const char* type, const char* account, StringList* recipients,
                                   uint32_t message_count, const char* client_address,
                                   const char* sender, int binary, unsigned pid, unsigned dcs,
                                   const char* udh, const char* data, int receipt_requested,
                                   const char* requested_route, StringList** route_list,
                                   StringList** charge_list, StringList** user_data_list,
                                   char* refusal_out);

// Sends one event. For "SMSSend" the answer may name the link that must
// carry the message (route_out, kAccountingTextSize bytes, or null); any
// other answer is ignored. An event that gets no answer is lost.
void SMSAccountingCallback(const char* type, const char* account, const char* recipient,
                           const char* client_address, const char* sender, int binary, unsigned pid,
                           unsigned dcs, const char* udh, const char* data, int receipt_requested,
                           const char* message_id, const char* smsc_message_id,
                           const char* smsc_receipt_message_id,
                           const char* smsc_receipt_message_id_orig, const char* smsc_name,
                           const char* status, const char* route, char* route_out,
                           const char* route_charge, const char* user_data);

// A delivery result from a link: status_text "status -- SMSC name" (for
// example "OK -- LocalUser:alice") is split into "Status" and "SMSCName"
// (without " -- " the whole text is the status), then sent as an event.
void SMSAccountingCallbackOut(const char* type, const char* account, const char* recipient,
                              const char* client_address, const char* sender, int binary,
                              unsigned pid, unsigned dcs, const char* udh, const char* data,
                              int receipt_requested, const char* message_id,
                              const char* smsc_message_id, const char* smsc_receipt_message_id,
                              const char* status_text);

// Takes the oldest live connection from the pool: 1 with its socket and TLS
// session (0 for none), 0 when the pool holds none. Dead ones met on the way
// are closed. main empties the pool this way at shutdown.
int GetAccountingKeepAlive(int* sock, TlsSession* session);
// Puts a live connection at the end of the pool; a dead one is closed (its
// TLS session freed) instead.
void SaveAccountingKeepAlive(int sock, TlsSession session);
