// The intake's PDU walks over any octets: the recipient walk, the forward
// builder (the input split into a request and a stored message) and the
// read report rebuilder. Nothing may be read past the input, and what they
// build must walk again without running past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mmsc/connections/mm1forward.h"
#include "mmsc/connections/mm1pdu.h"
#include "mmsc/connections/mm1reports.h"

// The text helpers log; the log is not part of what is tested.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies of exactly the input's size, so a read past it is caught.
  std::string whole(reinterpret_cast<const char*>(data), size);
  for (bool shown : {false, true}) {
    MmsPduRecipients r;
    WalkMmsRecipients(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), shown, &r);
    for (const std::string& e : r.Entries) {
      std::string address;
      if (MmsEntryAddress(e, &address)) IsValidMmsRecipient(address, 20);
    }
  }
  size_t cut = size ? data[0] % (size + 1) : 0;
  std::string request(whole.substr(0, cut));
  std::string stored(whole.substr(cut));
  MmsForwardBuild f = BuildForwardedSendReq(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                                            reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), 0x92,
                                            1700000000u);
  if (f.Status == 0) {
    MmsPduRecipients again;
    if (WalkMmsRecipients(reinterpret_cast<const uint8_t*>(f.Pdu.data()), f.Pdu.size(), false, &again) !=
            MmsPduWalk::Ok ||
        !again.HasContentType) {
      abort();
    }
  } else if (!f.Pdu.empty()) {
    abort();
  }
  MmsReadReport rr = RebuildReadReport(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(),
                                       cut % 2 ? "+15550001/TYPE=PLMN" : "", cut % 3 ? "" : "orig-1");
  if (!rr.Corrupt && (rr.Pdu.size() > 2048 || rr.Pdu.size() < 2 || static_cast<uint8_t>(rr.Pdu[0]) != 0x8C)) abort();
  std::string conf = BuildMmsConf(0x81, MmsTransactionIdField(reinterpret_cast<const uint8_t*>(whole.data()),
                                                              whole.size()),
                                  0x92, 0x80, "", "x");
  if (conf.size() > 600) abort();
  return 0;
}
