// Any text as a mail queue file: the header lines hold no line end and fit
// their limit, the recipients are non-empty single-line values, the bare
// address of each fits its buffer, and a route-info value splits into
// fields of at most 99 characters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mmsc/delivery/mailaddress.h"
#include "store/mailheaderblock.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = MailHeaderLines(text);
  for (const std::string& line : lines) {
    Check(line.size() <= kMailHeaderLineMax);
    Check(line.find('\n') == std::string::npos);
  }
  MailRecipientScan scan = ScanMailRecipients(lines);
  for (const std::string& value : scan.values) {
    Check(!value.empty() && value.find('\n') == std::string::npos);
    char bare[251];
    ExtractEmailAddress(value.c_str(), bare, sizeof bare);
    Check(strnlen(bare, sizeof bare) < sizeof bare);
  }
  MailRouteInfo route;
  if (ParseMailRouteInfo(text, &route)) {
    Check(!route.server.empty() && route.server.size() <= 99 && route.route.size() <= 99);
  }
  std::string header;
  AppendMailHeaderLine(&header, "Subject", text);
  Check(header.find_first_of(std::string("\r\n\0", 3)) == header.size() - 2);
  return 0;
}
