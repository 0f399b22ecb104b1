// The bind PDUs and their responses.
#include "tests/fuzz/smpp_pdu_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSmppRecord<SmppBind>(data, size);
  FuzzSmppRecord<SmppBindResp>(data, size);
  return 0;
}
