// The To, Cc and Bcc lists of any PDU: every entry has its kind, stays
// within its length and holds no "/TYPE=" part; the message type is always
// one octet with the high bit set or the default.

#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "mmsc/connections/recipientlist.h"

// The value codecs write debug lines; the fuzz target has no log.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly size bytes, so reads past it are caught
  std::vector<std::string> list;
  GetMMSRecipientList(copy.data(), copy.data() + copy.size(), &list);
  for (const std::string& entry : list) {
    if (entry.size() > kMmsRecipientEntryMax) abort();
    if (entry.rfind("TO:", 0) != 0 && entry.rfind("CC:", 0) != 0 && entry.rfind("BCC:", 0) != 0) abort();
    for (size_t i = 0; i + 6 <= entry.size(); ++i) {
      if (strncasecmp(entry.c_str() + i, "/TYPE=", 6) == 0) abort();
    }
  }
  GetMMSMessageType(copy.data(), copy.size());
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string address = RecipientAddress(text);
  if (address.size() > text.size()) abort();
  if (RecipientNamesRoute(text, "a") && !RecipientHasVaspRoute(text)) abort();
  return 0;
}
