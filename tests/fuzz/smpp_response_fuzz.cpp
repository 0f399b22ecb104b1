// The message responses and the PDUs that are their header alone
// (enquire_link, unbind, generic_nack and their kin).
#include "tests/fuzz/smpp_pdu_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSmppRecord<SmppMessageResp>(data, size);
  FuzzSmppRecord<SmppHeaderOnly>(data, size);
  return 0;
}
