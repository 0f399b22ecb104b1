// The message PDUs: submit_sm, deliver_sm, data_sm.
#include "tests/fuzz/smpp_pdu_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSmppRecord<SmppSubmitSm>(data, size);
  FuzzSmppRecord<SmppDataSm>(data, size);
  return 0;
}
