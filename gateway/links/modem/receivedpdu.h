// The hand-over of a PDU-form "+CMT:" or "+CDS:" result from the modem's
// command channel to the decoder of received messages.
//
// The decoder (SMS-DELIVER and STATUS-REPORT into the inbound store) is not
// part of this build yet: until it is, the PDU is written to the debug log
// and dropped, so the channel can already take received messages out of the
// modem's answers.
#pragma once

#include <cstdint>

struct ModemHandle;

// handle: the modem the PDU came from; link: the receiving link's name;
// own_number: the modem's own number (the recipient); pdu: the hex line (SMSC
// field first); last_receive (may be null) gets the time of a decoded
// message. Returns 1 when the PDU was taken.
int ProcessReceivedModemPdu(ModemHandle* handle, const char* link, const char* own_number, const char* pdu,
                            int32_t* last_receive);
