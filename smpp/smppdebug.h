// The SMPP library's debug lines and PDU dumps.
//
// With debug mode on (SMPPSetDebugMode), lines go to SMPPDEBUG.LOG in the
// debug-log folder as "hh:mm:ss:mmm tag:  text" CR LF; the log moves to
// SMPPDEBUG.BAK at the first line after the library is loaded and at the
// first line of each new day. SmppDebugLog also prints "tag: text" on
// standard error whether debug mode is on or not; socket lines and PDU dumps
// are written only with debug mode on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/debuglog.h"
#include "smpp/oxellink.h"

// One debug line (see above): the library's copy of DebugLog, pointed at
// SMPPDEBUG.LOG when the library is loaded. Formatted lines use
// DebugLogFormat.
inline void SmppDebugLog(const char* tag, const char* text) { DebugLog(tag, text); }

// With debug mode on only: the line under the tag "(%08X) %s --:  %s" (the
// socket, its peer address, the tag). The protocol code logs through these.
void SmppDebugLogSocket(SmppSocket socket, const char* tag, const char* text);
void SmppDebugLogSocketFormat(SmppSocket socket, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

enum SmppPduDirection { SmppPduSent, SmppPduReceived };

// With debug mode on only: the PDU's first length octets under the tag
// "(%08X) %s ->" (sent) or "<-" (received): the line "%u byte packet", then
// one line per 16 octets (see FormatPduDumpRow). The password of a bind or
// outbind PDU is shown as "*" octets.
void SmppDumpPdu(SmppPduDirection direction, SmppSocket socket, uint32_t length, const uint8_t* pdu);

// The socket's peer address as text ("0.0.0.0" when there is none).
void SmppPeerAddress(SmppSocket socket, char* out, size_t size);

// For a bind_receiver, bind_transmitter, bind_transceiver or outbind PDU of
// length octets: the octets of its password C-string, [*start, *end),
// bounded by length. Returns 1 when the PDU has password octets there, else
// 0 (other PDUs, an empty password, a PDU cut before the password).
int FindBindPassword(const uint8_t* pdu, uint32_t length, uint32_t* start, uint32_t* end);

// One dump row: the octets of the PDU from offset (at most 16, not past
// length) in a line of 78 blanks: the first eight as "%02X " each, two
// blanks, the next eight the same way, and from column 60 the octets as
// characters (outside 0x20..0x7E a blank). The line ends after its last
// character. Octets inside [mask_start, mask_end) are shown as "*" (2A).
// out needs 79 bytes. Returns the length of the line.
size_t FormatPduDumpRow(const uint8_t* pdu, uint32_t length, uint32_t offset, uint32_t mask_start,
                        uint32_t mask_end, char* out, size_t size);
