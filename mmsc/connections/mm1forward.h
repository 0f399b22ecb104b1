// Forwarding a stored message: the m-send-req made from an m-forward-req
// and the message it names (read by the intake from this MMSC's own store
// only, never fetched from a location the phone names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The result of building the new PDU: status 0 and the PDU, or the status
// of the refusal (0xE4 not an m-retrieve-conf, 0xE2 no content type or a
// field past the end) with its log text.
struct MmsForwardBuild {
  uint8_t Status = 0;
  std::string Text;
  std::string Pdu;
};

// The m-send-req: message type, the request's transaction id, the version,
// From as insert-address, the request's Bcc, Cc and To, then the stored
// message's Previously-Sent-By, Message-Class, Priority, Subject and
// Previously-Sent-Date fields, a new Previously-Sent-By / -Date pair naming
// its sender (fewer than 100 before; now_seconds as the date), and the
// stored message from its Content-Type on.
MmsForwardBuild BuildForwardedSendReq(const uint8_t* request, size_t request_size, const uint8_t* stored,
                                      size_t stored_size, uint8_t version, uint32_t now_seconds);
