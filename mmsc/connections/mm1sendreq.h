// The m-send-req an MM1 route posts for a batch of recipients, built from
// the queued PDU in memory only (never read past its size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Mm1SendInput {
  std::string Sender;                   // as sent; empty: Insert-address
  bool InsertAddress = false;           // Insert-address even with a sender
  std::vector<std::string> Recipients;  // the batch, without routing form
  bool ForceBcc = false;                // every recipient as Bcc
  uint8_t Version = 0x90;               // 0x90 (1.0) to 0x93 (1.3)
  bool ReadReceipt = false;             // copy the read report request
  std::string Subject;                  // UTF-8 text; 8-bit: an encoded value
  uint32_t Transaction = 0;
};
// The m-send-req of a queued message: type, transaction id (8 upper-case
// hex digits), version, From, one To, Cc or Bcc per recipient in routing
// form (To or Cc as the queued PDU lists it, else Bcc), Subject, the fields
// copied from the queued PDU that the version knows, its Content-Type
// (multipart/related when it has none) and every octet after that. Empty
// when the queued PDU's header is cut short.
std::vector<uint8_t> BuildMm1SendReq(const uint8_t* pdu, size_t size, const Mm1SendInput& in);

// The texts of the queued PDU's Applic-ID and Reply-Applic-ID (first octet a
// printable one, at most 99 characters), empty when absent.
std::string Mm1ApplicText(const uint8_t* pdu, size_t size, bool reply);
