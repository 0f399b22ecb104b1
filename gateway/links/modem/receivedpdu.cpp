/*
 * Logs the PDU with its link and number, writing null strings as empty, and returns 1 without
 * decoding or using the handle.
 */
#include "gateway/links/modem/receivedpdu.h"

#include "common/debuglog.h"

int ProcessReceivedModemPdu(ModemHandle*, const char* link, const char* own_number, const char* pdu,
                            int32_t*) {
  DebugLogFormat("ProcessReceivedModemPdu", "Received PDU on %s for %s, not decoded in this build: %s",
                 link ? link : "", own_number ? own_number : "", pdu ? pdu : "");
  return 1;
}
