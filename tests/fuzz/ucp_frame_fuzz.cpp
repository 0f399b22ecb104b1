// Any octets as the body of a UCP/EMI frame: the decoder reads no byte past
// them, a frame that decodes without a fault encodes back to a frame that
// decodes to the same record, and the delivery interpretation takes any
// fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/emi/ucpcodec.h"
#include "platform/emi/ucpmessages.h"

// The debug log is not part of what is tested.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const UcpDecoded d = DecodeUcpFrame(body);
  if (d.Fault != UcpFault::None) return 0;
  std::string again;
  if (EncodeUcpFrame(d.Frame, &again)) {
    const UcpDecoded e = DecodeUcpFrame(again);
    if (e.Fault != UcpFault::None || e.Frame.Trn != d.Frame.Trn || e.Frame.Kind != d.Frame.Kind ||
        e.Frame.Ot != d.Frame.Ot || e.Frame.Fields != d.Frame.Fields) {
      __builtin_trap();
    }
  }
  UcpMessage5x record;
  UcpRecordFromFields(d.Frame.Fields, &record);
  UcpInbound in;
  InterpretUcpDelivery(record, d.Frame.Ot, &in);
  UcpAckMvp ack;
  UcpRecordFromFields(d.Frame.Fields, &ack);
  UcpSubmitKey(ack.SM);
  return 0;
}
