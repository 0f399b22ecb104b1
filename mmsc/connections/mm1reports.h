// Read reports posted by phones and providers (m-read-rec-ind), rebuilt
// into the report that goes to the message's sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MmsReadReport {
  bool Corrupt = false;
  std::string Why;          // the log text of a corrupt report
  std::string Recipient;    // the To address: the sender of the original message
  std::string MessageId;    // the Message-ID text (before any mapping)
  std::string Pdu;          // the rebuilt report
};

// Rebuilds the report from its fields, in the order message type, version,
// Message-ID (original_id when not empty), To, From, then Read-Status and
// the application fields 0xB7 to 0xB9 when present. The first five are
// required. From is the PDU's own unless from_address is given (then that
// address, as an address-present From). Every field is bounded by the PDU.
MmsReadReport RebuildReadReport(const uint8_t* pdu, size_t size, const std::string& from_address,
                                const std::string& original_id);
