// Sequence numbers of the requests the library sends, one counter per
// socket value (a node that lives as long as the process; a new connection
// on the same socket value continues it until SMPPBind starts it afresh).
#pragma once

#include <cstdint>

#include "smpp/oxellink.h"

// The first sequence number of a connection: 1, or with [SMSGW]
// SMPPSeqRandom on the next value of the process's generator
// (x := x * 1345 + 9876543, starting from the tick count).
uint32_t InitialSequenceNumber();

// The sequence number for the socket's next request: from 1 to 0x7FFFFFFF,
// never 0. A socket seen for the first time starts at
// InitialSequenceNumber().
uint32_t NextSequenceNumber(SmppSocket socket);

// The socket's next sequence number becomes value.
void SetSequenceNumber(SmppSocket socket, uint32_t value);
