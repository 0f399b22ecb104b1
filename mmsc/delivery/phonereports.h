// Delivery and read reports to the MMSC's own phones: the part of the phone
// phase that runs when the delivery call carries a report. Each phone
// recipient ("/TYPE=PLMN") gets the report PDU its MMS version takes,
// inside a WAP push by the phone notification's roads (push proxy job, IP
// push job or binary SMS through the gateway), with its own push
// transaction id. A phone of MMS 1.0 cannot take a read report in a push:
// it gets a small stored message ("Read: " and the reported message's
// subject) with its own status file, announced by a notification.
#pragma once

#include <string>

struct MmsDeliveryCall;

// The reference the bookkeeping names a report by: a delivery report's
// message id, else the store name with "@" and host (when it has no "@"
// and the host is set); a read report's Message-ID text. At most 499
// characters; an "@" followed by the host (any case) and the rest cut off.
std::string ReportReference(const MmsDeliveryCall* call, const std::string& host);

// The reported message's subject for a read report: Subject of [Message]
// in the status file named by the report's Message-ID up to its first "@",
// only when that is a store name; else empty.
std::string ReportedMessageSubject(const uint8_t* pdu, uint32_t size);

// Serves the phone recipients of a delivery or read report. Result 0 when
// a file of the call (a job, a stored read-report message, its status file)
// cannot be written.
int PhoneReportsPhase(MmsDeliveryCall* call);
