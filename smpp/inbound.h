// Decoding of the messages that reach the library: deliver_sm and data_sm
// from an SMSC for the client receive callback, submit_sm and data_sm from a
// client of the gateway's SMPP server for the server receive callback. The
// reader (smpp/transport.h) calls them on the reading thread, with no
// library lock held, and answers the PDU with what they return.
#pragma once

#include <cstddef>
#include <cstdint>

// pdu holds length octets (the whole PDU, header included; length is the
// PDU's command_length, 16 to 4096). Returns the client receive callback's
// result. message_id (message_id_size bytes, may be null) is cleared and
// receives the message id for a data_sm_resp.
int DecodeInboundDeliver(const char* link, const uint8_t* pdu, uint32_t length, char* message_id,
                         size_t message_id_size);

// Returns the server receive callback's result (0 accepts the message; any
// other value is sent back as the response's command_status). message_id
// receives the message id of the response.
int DecodeInboundSubmit(const uint8_t* pdu, uint32_t length, const char* peer_address,
                        const char* account, char* message_id, size_t message_id_size);
