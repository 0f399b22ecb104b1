// Any octets as a fetched message through the inspection that builds an MMS
// notification from it. The message sits in a heap block of exactly its
// length, so the address checker sees any read past it; a notification that
// is built stays within its limit and starts with its type.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gateway/encoders/mmsnotifybuild.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> message(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(message.get(), data, size);
  MMSNotificationRequest request;
  request.fetched = true;
  request.message = message.get();
  request.message_length = static_cast<uint32_t>(size);
  request.new_transaction_id = 0x1234;
  request.url = "http://mms.example/m/1.mms";
  request.with_class_size_expiry = size % 2 == 0;
  request.header_text_is_notification = true;
  request.convert_images = size % 3 == 0;
  std::vector<uint8_t> pdu;
  std::vector<std::string> lines;
  MMSNotificationFault fault = BuildMMSNotification(request, &pdu, &lines);
  if (fault != MMSNotificationFault::None) {
    Check(pdu.empty());
    return 0;
  }
  Check(pdu.size() >= 2 && pdu.size() <= kMMSNotificationMaxOctets);
  Check(pdu[0] == 0x8C && pdu[1] == 0x82);
  for (const std::string& line : lines)
    for (char c : line) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  std::string push = MMSNotificationPushHex(7, true, pdu);
  Check(push.size() == 2 + 2 + 2 + 64 + 4 + 2 * pdu.size());
  return 0;
}
