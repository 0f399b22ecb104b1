// Any bytes as the import text of a distribution list or the address book:
// every record's member is a phone number of at most 100 characters, its
// name at most 100 characters without a control character, so a member line
// is always one line; and a file's text splits into lines without line
// breaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/web/dlistlines.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ImportRecord& r : ParseImportRecords(text)) {
    Check(r.Member.size() <= kImportFieldMax && r.Name.size() <= kImportFieldMax);
    for (size_t i = 0; i < r.Member.size(); ++i) {
      Check((r.Member[i] >= '0' && r.Member[i] <= '9') || (i == 0 && r.Member[i] == '+'));
    }
    Check(r.Member != "+");
    for (char c : r.Name) Check(static_cast<unsigned char>(c) >= ' ');
    Check(r.Name.empty() || r.Name.back() != ' ');
    std::string line = MemberLine(r.Member, r.Name);
    Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    Check(LineHasMember(line, r.Member) == !r.Member.empty());
  }
  for (const std::string& line : SplitListLines(text)) Check(line.find_first_of("\r\n") == std::string::npos);
  return 0;
}
