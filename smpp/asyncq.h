// The windowed submits the library keeps per socket until they are answered,
// expire or are abandoned (smpp/library.h holds the 256 slot lists).
//
// A record is the gateway's until SMPPSubmitMessageAsync hands it over after
// a successful send (AddToSmppSubmitAsyncQ); completing it fills Status and
// MessageId, records the SMSC message id for receipts, sets Done (the last
// write: from then on the record is the gateway's again and may be freed at
// once) and signals the gateway's queue event. Each record is completed by
// exactly one thread, the one that unlinks it under its slot's lock.
#pragma once

#include <cstdint>

#include "smpp/oxellink.h"

// Appends a sent record to the list of its socket (record->Socket).
void AddToSmppSubmitAsyncQ(AsyncSubmitRecord* record);

// With a response (submit_sm_resp or data_sm_resp of length octets): completes
// the record of the socket whose Sequence is the response's sequence_number,
// with the response's command_status and, when that is 0, the message_id at
// the start of its body; any expired or abandoned record that stands ahead of
// it is completed first with -3. Returns 1 when the answered record was
// completed, 0 when the response answers no record.
//
// Without one (pdu null): completes every record found expired (the
// socket's records whose response time-out has passed since their submit
// time) or abandoned (any socket's in the slot) with -3, and returns 0.
int CheckSmppSubmitAsyncQ(SmppSocket socket, const uint8_t* pdu, uint32_t length);

// The name of the interface event signalled when a record is completed
// (with the record's link name).
inline constexpr char kSmppSubmitAsyncEvent[] = "SmppSubmitAsync";
