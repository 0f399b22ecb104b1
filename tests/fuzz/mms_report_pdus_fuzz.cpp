// Any octets as a report or message handed to delivery, through every
// builder of the PDUs pushed to phones and queued for service providers.
// The input sits in a heap block of exactly its length, so the address
// checker sees any read past it; every PDU built starts with its type and
// can be walked field by field up to its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mmsc/delivery/reportpdus.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckBuilt(const std::vector<uint8_t>& pdu, uint8_t type) {
  Check(pdu.size() >= 4 && pdu[0] == 0x8C && pdu[1] == type);
  Check(MmsBodyOffset(pdu.data(), static_cast<uint32_t>(pdu.size())) >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> owned(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(owned.get(), data, size);
  const uint8_t* pdu = owned.get();
  uint32_t n = static_cast<uint32_t>(size);

  std::string id = CopiedMmsText(pdu, n, 0x8B);
  Check(id.find('\0') == std::string::npos);
  std::string subject = MmsStatusSubject(pdu, n, 249);
  Check(subject.size() <= 249);
  Check(MmsApplicId(pdu, n, 0xB7).size() <= 99);
  long body = MmsBodyOffset(pdu, n);
  Check(body <= static_cast<long>(size));

  CheckBuilt(BuildPhoneDeliveryReport(pdu, n, 0x92, "20261217/15/0A1B2C3D@h", "+1/TYPE=PLMN", 1700000000), 0x86);
  CheckBuilt(BuildPhoneReadReport(pdu, n, 0x92, "+1/TYPE=PLMN", "+2/TYPE=PLMN", 1700000000), 0x88);
  ReadReportMessage m;
  m.MessageID = "20261217/15/0A1B2C3E@h";
  m.Sender = "+2/TYPE=PLMN";
  m.To = "+1/TYPE=PLMN";
  m.Subject = subject;
  m.When = "December 17, 2026 @ 18:00";
  std::vector<uint8_t> stored = BuildReadReportMessage(pdu, n, m);
  Check(stored.size() >= 4 && stored[0] == 0x8C && stored[1] == 0x84);
  long stored_body = MmsBodyOffset(stored.data(), static_cast<uint32_t>(stored.size()));
  Check(stored_body > 0 && stored_body < static_cast<long>(stored.size()));
  CheckBuilt(BuildReadReportNotification(pdu, n, 0x90, "0A1B2C3E", "+2/TYPE=PLMN", size % 2 == 0, size % 3 == 0,
                                         "http://h/20261217/15/0A1B2C3E.MMS?id=1"),
             0x82);
  CheckBuilt(BuildVaspDeliveryReport(pdu, n, "id@h", "+2/TYPE=PLMN", 1700000000), 0x86);
  std::string e[] = {"TO: +1/TYPE=VASP:a", "CC: x@y/TYPE=VASP:b", "D-CC: +3/TYPE=WAPP:t", "BCC: +4"};
  const char* entries[] = {e[0].c_str(), e[1].c_str(), e[2].c_str(), e[3].c_str()};
  CheckBuilt(BuildVaspReadReport(pdu, n, "+2/TYPE=PLMN", entries, 4, 1700000000), 0x88);
  VaspSendReq r;
  r.MessageNumber = 0x0A1B2C3D;
  r.MessageID = "20261217/15/0A1B2C3D@h";
  r.From = "+2/TYPE=PLMN";
  r.ReadReceipt = size % 2 == 1;
  std::vector<uint8_t> req;
  if (BuildVaspSendReq(pdu, n, r, entries, 4, &req)) {
    Check(body >= 0);
    Check(req.size() >= 4 && req[0] == 0x8C && req[1] == 0x80);
    // The body follows whole.
    Check(req.size() >= size - static_cast<size_t>(body));
    Check(std::memcmp(req.data() + req.size() - (size - static_cast<size_t>(body)), pdu + body,
                      size - static_cast<size_t>(body)) == 0);
  } else {
    Check(body < 0);
  }
  return 0;
}
