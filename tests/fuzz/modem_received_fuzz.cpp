// Any text as a received PDU, read with each policy: nothing is read past
// the text, the PDU text is the leading hex digits of the input, the
// addresses hold no control character or path separator, a decoded message
// has consistent parts, and the receipt texts stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "gateway/links/modem/receivedreading.h"

// The character-set routines report through the debug log; here it is
// silent.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool Safe(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char>* block = new std::vector<char>(data, data + size);
  block->push_back('\0');
  const char* text = block->data();
  size_t hex = 0;
  while (hex < size && IsHex(text[hex])) ++hex;
  for (int policy = 0; policy < 4; ++policy) {
    ReceivedPduPolicy p;
    p.DisableInvalidStatusReportCheck = (policy & 1) != 0;
    p.AlphaSenderAddressBug = (policy & 2) != 0;
    ReceivedModemPdu r = ReadReceivedModemPdu(text, p);
    Check(r.PduText.size() == std::min<size_t>(hex, 2 * kReceivedPduMaxOctets));
    Check(std::memcmp(r.PduText.data(), text, r.PduText.size()) == 0);
    Check(Safe(r.Address) && Safe(r.Smsc));
    if (r.Kind == ReceivedPduKind::Deliver) {
      Check(r.Binary || r.Udh.empty());
      Check(r.Udh.size() % 2 == 0);
      Check(!r.Binary || r.Data.size() % 2 == 0);
    }
    if (r.Kind == ReceivedPduKind::Report) {
      ReportOutcome o;
      StatusReportStatusText(r.Status, &o);
      Check(o == r.Outcome);
      Check(DescribeStatusReport(r).size() <= 160);
      std::string receipt = ModemReceiptText(r, "", false);
      Check(receipt.rfind("id:unknown sub:001 dlvrd:00", 0) == 0);
      Check(ModemReceiptText(r, "", true).size() <= 160);
    }
    Check(r.Kind != ReceivedPduKind::OtherType || r.MessageType == 1 || r.MessageType == 3);
  }
  delete block;
  return 0;
}
