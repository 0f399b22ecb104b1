// A message or status report that a GSM modem received, given as the hex
// text it printed in PDU mode ("+CMT:", "+CDS:" or a storage listing),
// decoded (receivedreading.h) and handed to the inbound store, the SMSIN
// log and the accounting callback.
//
// An SMS-DELIVER goes on as text (GSM 7-bit without header, in UTF-8) or as
// hex with its header. A status report becomes a receipt for the account
// that submitted the message, found by the reference stored at submission;
// one with a temporary status is dropped. A PDU that ends inside a field is
// written raw to the SMSIN log (binary, DCS 4) and nothing is stored.
#pragma once

#include <cstdint>

struct ModemHandle;

// handle: not used; link: the receiving link's name; own_number: the modem's
// own number (the recipient); pdu: the hex text (SMSC field first), read up
// to its first character that is not a hex digit; last_receive (may be null)
// gets the time when an SMS-DELIVER was handed on. Returns 0 when the inbound
// store could not store the message (the caller keeps it in the modem for
// another try), 1 in every other case.
int ProcessReceivedModemPdu(ModemHandle* handle, const char* link, const char* own_number, const char* pdu,
                            int32_t* last_receive);
