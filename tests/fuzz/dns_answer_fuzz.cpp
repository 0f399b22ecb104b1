// Any octets as the response to an MX query: the parse never reads past
// them, keeps at most ten records sorted by preference, and every name it
// gives is at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mmsc/connections/dnswire.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> d(data, size);
  uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
  MXResponse r = ParseMXResponse(d, id, "example.test");
  Check(r.records.size() <= static_cast<size_t>(kMxRecordsMax));
  for (size_t i = 0; i < r.records.size(); ++i) {
    Check(std::string(r.records[i].Host).size() <= 255 && r.records[i].Host[0] != '\0');
    if (i > 0) Check(r.records[i - 1].Preference <= r.records[i].Preference);
  }
  Check(r.cname.size() <= 255);
  for (const std::string& name : r.referrals) Check(!name.empty() && name.size() <= 255);
  if (!r.matches) Check(r.records.empty() && r.referrals.empty() && !r.name_error);
  for (size_t offset = 0; offset < size && offset < 64; ++offset) {
    std::string name;
    size_t next = 0;
    if (ReadDnsName(d, offset, &name, &next)) Check(next <= size && name.size() <= 255);
  }
  return 0;
}
