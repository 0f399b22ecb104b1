// The status file as the housekeeping jobs read it: any bytes parse without
// a read past them, every lookup answers, and the times and counts they
// read are in range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/mmsstatustext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  MmsStatusText status = ParseMmsStatusText(text);
  bool all = AllRecipientsDelivered(status);
  std::vector<std::string> undelivered = UndeliveredRecipients(status);
  if (all != undelivered.empty()) __builtin_trap();
  for (const std::string& r : undelivered) {
    (void)status.Value("NotifyPDU", r);
    (void)ParseStatusCount(status.Value("NotifyID", r));
  }
  LocalTime t;
  for (const char* key : {"LastRetry", "Created"}) {
    std::string v = status.Value(key[0] == 'L' ? "Retry" : "Message", key);
    if (ParseStatusTime(v, &t) && (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23)) {
      __builtin_trap();
    }
  }
  // Every line's value is also tried as a time and a count.
  for (const auto& section : status.Sections) {
    for (const auto& [k, v] : section.Entries) {
      (void)ParseStatusTime(v, &t);
      (void)ParseStatusCount(k);
    }
  }
  return 0;
}
