#include "smpp/pdu.h"

#include <span>

#include "common/text.h"
#include "smpp/pducodec.h"

void ReadSmppResponseMessageId(const uint8_t* pdu, uint32_t length, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!pdu || length <= kSmppHeaderLength) return;
  // What the PDU holds up to the terminator or its end, whatever else is
  // wrong with it.
  const SmppDecoded<SmppMessageResp> resp = DecodeSmppPdu<SmppMessageResp>(std::span<const uint8_t>(pdu, length));
  CopyBoundedN(out, resp.Pdu.message_id.data(), resp.Pdu.message_id.size(), size);
}
