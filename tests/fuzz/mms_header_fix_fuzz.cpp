// Arbitrary octets as a composed MMS PDU through the header rewrite, with and
// without a recipient list. The PDU sits in a vector of exactly its size, so
// the address checker sees any octet read past it. A rewrite keeps every
// octet from Content-Type on, stays within its growth bound, and gives a PDU
// whose header a second rewrite with the same type and no recipients leaves
// as it is.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/encoders/mmsheaderfix.h"
#include "gateway/encoders/wspvalues.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first octet chooses the request; the rest is the PDU.
  uint8_t choice = data[0];
  std::vector<uint8_t> original(data + 1, data + size);
  std::vector<std::string> recipients = {"+447700900001", std::string(choice % 64, 'r')};
  MMSHeaderFixRequest request;
  request.MessageType = (choice & 1) ? 0x84 : 0x80;
  request.Recipients = (choice & 2) ? &recipients : nullptr;
  request.WapPush = choice & 4;
  request.SmsPush = choice & 8;
  request.Suffix = (choice & 16) ? "1234" : "";
  request.NowSeconds = (choice & 32) ? 1800000000 : -1;

  std::vector<uint8_t> pdu = original;
  MMSHeaderFixReport report;
  MMSHeaderFixResult result = FixMMSHeaderBlock(&pdu, request, &report);
  if (result != MMSHeaderFixResult::Changed) {
    Check(pdu == original);
    return 0;
  }
  Check(pdu.size() <= original.size() + kMmsMaxGrowth);
  Check(report.ToOctets <= kMmsMaxToOctets);
  // The octets from the Content-Type field on are the original's.
  size_t tail = 0;
  const uint8_t* begin = original.data();
  const uint8_t* stop = begin + original.size();
  for (const uint8_t* p = begin; p < stop;) {
    if (*p == kMmsFieldContentType) {
      tail = static_cast<size_t>(stop - p);
      break;
    }
    const uint8_t* value = SkipWspValue(p, stop);
    p = value < stop ? SkipWspValue(value, stop) : stop;
  }
  Check(tail > 0 && pdu.size() >= tail);
  Check(std::equal(original.end() - static_cast<long>(tail), original.end(), pdu.end() - static_cast<long>(tail)));

  MMSHeaderFixRequest again;
  again.MessageType = request.MessageType;
  again.NowSeconds = request.NowSeconds;
  std::vector<uint8_t> second = pdu;
  MMSHeaderFixResult second_result = FixMMSHeaderBlock(&second, again, nullptr);
  Check(second_result == MMSHeaderFixResult::Unchanged);
  Check(second == pdu);
  return 0;
}
