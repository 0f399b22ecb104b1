// Any octets as the body of a CIMD2 frame: the decoder reads no byte past
// them, a frame that decodes without a fault encodes back to a frame that
// decodes to the same parameters, and the message and status report
// interpretations take any parameters.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/nk/cimdcodec.h"
#include "platform/nk/cimdmessages.h"

// The debug log is not part of what is tested.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const CimdDecoded d = DecodeCimdFrame(body);
  if (d.Fault != CimdFault::None) return 0;
  std::string again;
  if (EncodeCimdFrame(d.Frame, &again)) {
    const CimdDecoded e = DecodeCimdFrame(again);
    if (e.Fault != CimdFault::None || e.Frame.Operation != d.Frame.Operation ||
        e.Frame.Packet != d.Frame.Packet || e.Frame.Params != d.Frame.Params) {
      __builtin_trap();
    }
  }
  CimdDeliverMessage message;
  CimdRecordFromParams(d.Frame.Params, &message);
  CimdInbound in;
  InterpretCimdMessage(message, &in);
  CimdStatusReport report;
  CimdRecordFromParams(d.Frame.Params, &report);
  InterpretCimdStatusReport(report, &in);
  CimdSubmitResponse answer;
  CimdRecordFromParams(d.Frame.Params, &answer);
  CimdSubmitKey(answer, "1");
  return 0;
}
