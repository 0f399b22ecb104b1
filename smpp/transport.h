// Moving SMPP PDUs over a connection the caller owns, plain or through a
// session of the TLS library: sending, the link check, and the one reader
// that every library function uses, WaitForResponseSMPP, which reads PDUs
// for a given time, answers what the peer sends on its own, hands inbound
// messages to the gateway's callbacks, completes windowed submits, and
// returns when the answer to the caller's own request arrives.
//
// A TLS session of 0, or a TLS library that is not usable, means the plain
// socket. Debug lines go under the socket-tagged form (smpp/smppdebug.h).
#pragma once

#include <cstdint>

#include "smpp/oxellink.h"
#include "smpp/pdu.h"

// How the reader treats what the peer sends on its own.
enum SmppReadMode {
  // A connection to an SMSC: deliver_sm and data_sm go to the client
  // receive callback.
  SmppClientMode = 0,
  // A client bound to the gateway's SMPP server: submit_sm and data_sm go to
  // the server receive callback, and every PDU is reported to the activity
  // callback.
  SmppServerMode = 1,
  // A server connection that has not bound yet: a bind ends the read,
  // submit_sm and deliver_sm are refused with ESME_RINVBNDSTS.
  SmppLoginMode = 2,
};

// Sends length octets of pdu: through the TLS session in one sslSend (its
// result as it is), else on the socket until all are sent. Returns the
// octets sent, or -1 after the debug line "Error on send data %u". Callers
// treat any result below the PDU's length as a send error.
int SendData(SmppSocket socket, SmppTlsSession session, const uint8_t* pdu, uint32_t length);

// Sends a PDU that is its header alone (enquire_link, unbind, their answers,
// generic_nack, a refused bind), dumped first when dump is set. Returns what
// SendData returns.
int SendSmppHeaderOnly(SmppSocket socket, SmppTlsSession session, uint32_t command_id,
                       uint32_t status, uint32_t sequence, bool dump);

// Reads and dispatches PDUs for up to seconds (0: only what is already
// waiting, at most four inbound messages or windowed responses per call;
// more than 2000000 seconds count as 2000000).
//
// request: the header of the PDU the caller sent, or null when it awaits
// nothing. Returns 1 when the answer to it (a response of the request's
// command with its sequence number; a bind in login mode) is in response,
// a buffer of kSmppMaxPduLength octets (may be null); else 0: time-out, a
// generic_nack carrying the request's sequence number, an unbind from the
// peer, a closed or failed connection.
//
// link names the settings section and is handed to the client receive
// callback (client mode); account is handed to the server receive callback
// (server mode). link_error (may be null) is set to 1 when the connection
// failed. A PDU whose command_length is below 16 or above 4096, or that is
// cut short (the peer closed mid-PDU or stopped sending for 15 seconds),
// drops the link: link_error := 1 and the socket is shut down in both
// directions, since the stream cannot be read in step any more.
int WaitForResponseSMPP(SmppSocket socket, SmppTlsSession session, const char* link,
                        const SmppPduHeader* request, uint8_t* response, int seconds,
                        SmppReadMode mode, const char* account, int* link_error);

// A client-mode read that awaits nothing; the session functions call it
// with 0 seconds before they send a request, so waiting PDUs are answered
// first.
void DrainSmppInput(SmppSocket socket, SmppTlsSession session, const char* link, int seconds,
                    int* link_error);

// The result DecodeInboundDeliver and DecodeInboundSubmit (smpp/inbound.h)
// give when they could not hand the PDU to the gateway at all: the reader
// then refuses the PDU with generic_nack ESME_RINVCMDID, so the peer keeps
// the message instead of taking it as delivered.
inline constexpr int kSmppNotDecoded = INT32_MIN;
