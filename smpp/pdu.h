// SMPP PDUs as they cross the wire: the 16-octet header (command_length,
// command_id, command_status, sequence_number, each a big-endian 32-bit
// word), the command ids the library sends or recognises, and the limits
// the reader holds every inbound PDU to.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kSmppHeaderLength = 16;
// Inbound PDUs are read into a buffer of this many octets; a command_length
// above it (or below the header's 16) is refused.
inline constexpr uint32_t kSmppMaxPduLength = 4096;

// A response carries its request's command_id with this bit set.
inline constexpr uint32_t kSmppResponseBit = 0x80000000u;

inline constexpr uint32_t kSmppBindReceiver = 0x00000001u;
inline constexpr uint32_t kSmppBindTransmitter = 0x00000002u;
inline constexpr uint32_t kSmppSubmitSm = 0x00000004u;
inline constexpr uint32_t kSmppDeliverSm = 0x00000005u;
inline constexpr uint32_t kSmppUnbind = 0x00000006u;
inline constexpr uint32_t kSmppBindTransceiver = 0x00000009u;
inline constexpr uint32_t kSmppOutbind = 0x0000000Bu;
inline constexpr uint32_t kSmppEnquireLink = 0x00000015u;
inline constexpr uint32_t kSmppDataSm = 0x00000103u;
inline constexpr uint32_t kSmppGenericNack = 0x80000000u;
inline constexpr uint32_t kSmppSubmitSmResp = kSmppSubmitSm | kSmppResponseBit;
inline constexpr uint32_t kSmppDeliverSmResp = kSmppDeliverSm | kSmppResponseBit;
inline constexpr uint32_t kSmppUnbindResp = kSmppUnbind | kSmppResponseBit;
inline constexpr uint32_t kSmppEnquireLinkResp = kSmppEnquireLink | kSmppResponseBit;
inline constexpr uint32_t kSmppDataSmResp = kSmppDataSm | kSmppResponseBit;

// Optional parameters (TLV tags) the library writes or reads.
inline constexpr unsigned kSmppTagReceiptedMessageId = 0x001E;
inline constexpr unsigned kSmppTagUserMessageReference = 0x0204;
inline constexpr unsigned kSmppTagSourcePort = 0x020A;
inline constexpr unsigned kSmppTagDestinationPort = 0x020B;
inline constexpr unsigned kSmppTagSarMsgRefNum = 0x020C;
inline constexpr unsigned kSmppTagScInterfaceVersion = 0x0210;
inline constexpr unsigned kSmppTagSarTotalSegments = 0x020E;
inline constexpr unsigned kSmppTagSarSegmentSeqnum = 0x020F;
inline constexpr unsigned kSmppTagCallbackNum = 0x0381;
inline constexpr unsigned kSmppTagMessagePayload = 0x0424;
inline constexpr unsigned kSmppTagMessageState = 0x0427;

// command_status values the library itself sends.
inline constexpr uint32_t kSmppStatusInvalidMessageLen = 0x01;   // ESME_RINVMSGLEN
inline constexpr uint32_t kSmppStatusInvalidCommandLen = 0x02;   // ESME_RINVCMDLEN
inline constexpr uint32_t kSmppStatusInvalidCommandId = 0x03;    // ESME_RINVCMDID
inline constexpr uint32_t kSmppStatusIncorrectBindStatus = 0x04; // ESME_RINVBNDSTS

// The header in host order.
struct SmppPduHeader {
  uint32_t CommandLength = 0;
  uint32_t CommandId = 0;
  uint32_t CommandStatus = 0;
  uint32_t SequenceNumber = 0;
};

inline uint32_t ReadSmppWord(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void WriteSmppWord(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// The header of a PDU of at least kSmppHeaderLength octets.
inline SmppPduHeader ReadSmppHeader(const uint8_t* pdu) {
  SmppPduHeader header;
  header.CommandLength = ReadSmppWord(pdu);
  header.CommandId = ReadSmppWord(pdu + 4);
  header.CommandStatus = ReadSmppWord(pdu + 8);
  header.SequenceNumber = ReadSmppWord(pdu + 12);
  return header;
}

inline void WriteSmppHeader(uint8_t* pdu, const SmppPduHeader& header) {
  WriteSmppWord(pdu, header.CommandLength);
  WriteSmppWord(pdu + 4, header.CommandId);
  WriteSmppWord(pdu + 8, header.CommandStatus);
  WriteSmppWord(pdu + 12, header.SequenceNumber);
}

// The message_id at the start of a response's body (length octets of pdu,
// header included): up to its terminator or the end of the PDU, cut to
// size - 1 characters. Empty without a body.
void ReadSmppResponseMessageId(const uint8_t* pdu, uint32_t length, char* out, size_t size);
