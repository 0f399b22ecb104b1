/*
 * Collects the recipients from the header of an encoded MMS message and interprets the "/TYPE="
 * suffix of recipient texts. GetMMSRecipientList walks the header as pairs of field name and
 * value, stepping with SkipWspValue, and adds one prefixed entry for each To, Cc or Bcc text it
 * can decode. The route and address helpers work on plain text and share the search of
 * FindNoCaseIn, so case does not matter to them.
 */
#include "mmsc/connections/recipientlist.h"

#include <cstring>
#include <strings.h>

#include "gateway/encoders/wspvalues.h"

namespace {

// Position of needle in text without regard to case, npos when absent.
size_t FindNoCaseIn(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // The bound keeps each comparison inside text, which need not end in a NUL.
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

constexpr uint8_t kFieldBcc = 0x81;
constexpr uint8_t kFieldCc = 0x82;
constexpr uint8_t kFieldContentType = 0x84;
constexpr uint8_t kFieldMessageType = 0x8C;
constexpr uint8_t kFieldTo = 0x97;

}  // namespace

void GetMMSRecipientList(const uint8_t* pdu, const uint8_t* end, std::vector<std::string>* list) {
  const uint8_t* p = pdu;
  while (p && p < end) {
    uint8_t name = *p;
    const uint8_t* value = SkipWspValue(p, end);
    if (value >= end) break;
    const uint8_t* next = SkipWspValue(value, end);
    // Content-Type is the last header field of an MMS message; the body follows, and its bytes
    // must not be read as fields.
    if (name == kFieldContentType) break;
    const char* kind = name == kFieldTo ? "TO:" : name == kFieldCc ? "CC:" : name == kFieldBcc ? "BCC:" : nullptr;
    // A first octet from 1 to 31 begins a length, one from 32 to 127 begins plain text. Zero is an
    // empty text, and octets from 0x80 up are no text.
    if (kind && *value != 0 && *value < 0x80) {
      const uint8_t* text = value;
      if (*value <= 31) {
        // Encoded-string-value: a length, then the charset and the text.
        const uint8_t* q = value;
        uint32_t length = 0;
        if (*q == 31) {
          ++q;
          if (!DecodeUintvar(&q, end, &length)) text = nullptr;
        } else {
          length = *q++;
        }
        // The charset is read only to get past it; the text's bytes are copied unconverted. The
        // value 05 EA "+12" 00 after a To field gives "TO:+12".
        uint32_t charset = 0;
        if (text && DecodeWspIntegerValue(&q, end, &charset)) text = q;
        else text = nullptr;
      }
      if (text && text < next) {
        std::string entry = kind;
        const uint8_t* stop = static_cast<const uint8_t*>(memchr(text, 0, static_cast<size_t>(next - text)));
        if (!stop) stop = next;
        entry.append(reinterpret_cast<const char*>(text), static_cast<size_t>(stop - text));
        if (entry.size() > kMmsRecipientEntryMax) entry.resize(kMmsRecipientEntryMax);
        size_t type = FindNoCaseIn(entry, "/TYPE=");
        // "TO:+491/TYPE=PLMN" is stored as "TO:+491".
        if (type != std::string::npos) entry.resize(type);
        list->push_back(std::move(entry));
      }
    }
    // Without progress the loop would never end.
    if (next <= p) break;
    p = next;
  }
}

uint8_t GetMMSMessageType(const uint8_t* pdu, size_t size) {
  uint8_t field[8];
  uint32_t length = 0;
  if (FindMMSHeader(pdu, static_cast<uint32_t>(size), kFieldMessageType, field, &length, sizeof field) &&
      length >= 2) {
    return field[1];
  }
  return 0x80;
}

bool RecipientHasVaspRoute(std::string_view value) { return FindNoCaseIn(value, "/TYPE=VASP:") != std::string_view::npos; }

bool RecipientNamesRoute(std::string_view value, std::string_view route) {
  size_t at = FindNoCaseIn(value, "/TYPE=VASP:");
  if (at == std::string_view::npos || route.empty()) return false;
  std::string_view names = value.substr(at + strlen("/TYPE=VASP:"));
  while (true) {
    size_t colon = names.find(':');
    std::string_view name = names.substr(0, colon);
    // Equal sizes are required, so only a whole name matches: "/TYPE=VASP:a:bc" names the route
    // "bc" but not "b".
    if (name.size() == route.size() && strncasecmp(name.data(), route.data(), name.size()) == 0) return true;
    if (colon == std::string_view::npos) return false;
    names.remove_prefix(colon + 1);
  }
}

std::string RecipientAddress(std::string_view value) {
  size_t at = FindNoCaseIn(value, "/TYPE=");
  // Without a suffix at is npos, and substr then returns the whole text.
  return std::string(value.substr(0, at));
}
