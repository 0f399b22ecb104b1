/*
 * Turns the header fields of a posted PDU into recipient entries and builds the confirmation
 * octets that answer it. WalkMmsRecipients steps from field to field with WspElementEnd, gives
 * each To, Cc or Bcc value to EncodedStringAt for its text and that text to AddAddresses for
 * splitting. The entries carry a prefix that MmsEntryAddress takes off again, leaving an address
 * in the form IsValidMmsRecipient checks. For the answer, MmsTransactionIdField supplies a whole
 * field that BuildMmsConf inserts unchanged. Nothing is kept between calls.
 */
#include "mmsc/connections/mm1pdu.h"

#include <cstdio>
#include <cstring>

#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/mmsvalues.h"

namespace {

constexpr uint8_t kBcc = 0x81;
constexpr uint8_t kCc = 0x82;
constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kFrom = 0x89;
constexpr uint8_t kTo = 0x97;
constexpr uint8_t kTransactionId = 0x98;
constexpr uint8_t kAddressPresent = 0x80;
constexpr uint8_t kQuote = 0x7F;
// The transaction id field copied into a reply, code included.
constexpr uint32_t kMaxTransactionField = 500;

// The text of a Text-string between p and end (its quote dropped), up to
// its NUL or end.
std::string TextAt(const uint8_t* p, const uint8_t* end) {
  // The quote octet lets a text begin with an octet of 0x80 or more, which would otherwise read as
  // a token.
  if (p < end && *p == kQuote) ++p;
  const uint8_t* stop = p;
  while (stop < end && *stop != 0) ++stop;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
}

// An Encoded-string-value in [v, end): a text, or a Value-length, a charset
// and a text. False for a token (high bit) or a form that does not parse.
bool EncodedStringAt(const uint8_t* v, const uint8_t* end, std::string* text, uint32_t* charset) {
  *charset = 0;
  if (v >= end) return false;
  // A first octet of 0 to 30 is the length itself; 31 says that a uintvar length follows. For
  // example 05 EA 61 62 63 00 has length 5, charset 0x6A = 106 and the text "abc".
  if (*v <= 31) {
    const uint8_t* p = v;
    uint32_t length = 0;
    if (*p < 31) {
      length = *p++;
    } else {
      ++p;
      if (!DecodeUintvar(&p, end, &length)) return false;
    }
    // Compared with the octets left, so that p + length is formed only when it lies within the
    // value.
    if (length > static_cast<size_t>(end - p)) return false;
    const uint8_t* stop = p + length;
    if (!DecodeWspIntegerValue(&p, stop, charset)) return false;
    *text = TextAt(p, stop);
    return true;
  }
  if (*v >= 0x80) return false;
  *text = TextAt(v, end);
  return true;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void TrimBlanks(std::string* s) {
  while (!s->empty() && (s->back() == ' ' || s->back() == '\t')) s->pop_back();
  size_t from = 0;
  while (from < s->size() && ((*s)[from] == ' ' || (*s)[from] == '\t')) ++from;
  s->erase(0, from);
}

void CutType(std::string* s) {
  size_t at = s->find("/TYPE=");
  if (at == std::string::npos) at = s->find("/type=");
  if (at != std::string::npos) s->resize(at);
}

void AddAddresses(const std::string& value, const char* prefix, MmsPduRecipients* out) {
  size_t from = 0;
  // The last step sets from to size + 1, which ends the loop. "a;b" gives "a" (from 0), "b" (from
  // 2), then from is 4 and the loop stops.
  while (from <= value.size()) {
    size_t stop = value.find_first_of(",;", from);
    if (stop == std::string::npos) stop = value.size();
    std::string one = value.substr(from, stop - from);
    from = stop + 1;
    TrimBlanks(&one);
    if (one.empty() || HasControl(one)) continue;
    // A phone number keeps its "/TYPE=" suffix in the entry; MmsEntryAddress cuts it when the
    // address is read.
    if (one.find('@') != std::string::npos) CutType(&one);
    // Only the list stops growing at the limit: the walk goes on, so From and Content-Type are
    // still found.
    if (out->Entries.size() >= kMmsMaxRecipients) return;
    out->Entries.push_back(prefix + one);
  }
}

}  // namespace

MmsPduWalk WalkMmsRecipients(const uint8_t* pdu, size_t size, bool shown_only, MmsPduRecipients* out) {
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + size;
  while (p < end) {
    uint8_t code = *p;
    const uint8_t* value = p + 1;
    // The end of the name is the start of the value, which the common code below then skips like
    // any other.
    if (code < 0x80) {
      // An application header: a text name, then a text value.
      value = WspElementEnd(p, end);
      if (!value) return MmsPduWalk::PastEnd;
    }
    // Tested before a value is demanded, because the walk ends here whatever follows: after
    // Content-Type comes the body, which does not consist of header fields.
    if (code == kContentType) {
      out->HasContentType = true;
      return MmsPduWalk::Ok;
    }
    if (value >= end) return MmsPduWalk::PastEnd;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return MmsPduWalk::PastEnd;
    std::string text;
    uint32_t charset = 0;
    if (code == kTo || code == kCc || code == kBcc) {
      // A value that does not parse adds no entry, but its end is already known, so the walk
      // continues behind it.
      if (EncodedStringAt(value, next, &text, &charset)) {
        if (code == kBcc) {
          if (!shown_only) AddAddresses(text, "BCC: ", out);
        } else if (code == kCc) {
          AddAddresses(text, shown_only ? "D-CC: " : "CC: ", out);
        } else {
          AddAddresses(text, shown_only ? "D-TO: " : "TO: ", out);
        }
      }
    } else if (code == kFrom && *value <= 31) {
      // Value-length, then the address-present token and the address.
      const uint8_t* q = value;
      uint32_t length = 0;
      if (*q < 31) {
        length = *q++;
      } else {
        ++q;
        if (!DecodeUintvar(&q, next, &length)) length = 0;
      }
      // The insert-address form (01 81) fails the 0x80 test and leaves HasFromAddress false. 89 05
      // 80 61 40 62 00 gives the FromText "a@b". If From is repeated, the last address found
      // stays.
      if (length > 0 && q < next && *q == kAddressPresent && EncodedStringAt(q + 1, next, &text, &charset)) {
        out->HasFromAddress = true;
        out->FromText = text;
        out->FromCharset = charset;
      }
    }
    p = next;
  }
  return MmsPduWalk::Ok;
}

bool MmsEntryAddress(const std::string& entry, std::string* address) {
  if (entry.compare(0, 2, "D-") == 0) return false;
  // The first colon belongs to the prefix, so colons within the address survive: "TO: a:b" gives
  // "a:b". An entry without a colon is taken whole.
  size_t colon = entry.find(':');
  std::string a = colon == std::string::npos ? entry : entry.substr(colon + 1);
  TrimBlanks(&a);
  CutType(&a);
  *address = a;
  return true;
}

bool IsValidMmsRecipient(const std::string& address, int32_t max_phone_length) {
  if (address.empty() || address.size() > kMmsMaxCheckedAddress) return false;
  size_t at = address.find('@');
  // A mail address is settled here; the phone length limit does not apply to it.
  if (at != std::string::npos) return address.find('@', at + 1) == std::string::npos;
  if (!IsPhoneNumberAddress(address.c_str())) return false;
  // A negative limit counts as no limit, just as 0 does.
  return max_phone_length <= 0 || address.size() <= static_cast<size_t>(max_phone_length);
}

std::string MmsTransactionIdField(const uint8_t* pdu, size_t size) {
  uint8_t field[kMaxTransactionField];
  uint32_t length = 0;
  // The size is checked before the cast, which would otherwise shorten a large one silently. A
  // usable field has its code and at least one value octet, hence 2.
  if (size <= UINT32_MAX && FindMMSHeader(pdu, static_cast<uint32_t>(size), kTransactionId, field, &length,
                                          sizeof field) &&
      length >= 2) {
    return std::string(reinterpret_cast<const char*>(field), length);
  }
  // The length 5 is given because the closing NUL is part of the field; without it the string
  // would end after "nil" and the next field would run into the text.
  return std::string("\x98nil\0", 5);
}

namespace {

// A text as a Text-string value: octets no text may hold are left out.
void PutText(std::string* out, const std::string& text) {
  // Only printable ASCII passes, so the text never needs a leading quote octet. "caf" followed by
  // C3 A9 goes out as "caf" and the NUL.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) out->push_back(static_cast<char>(c));
  }
  out->push_back('\0');
}

}  // namespace

std::string BuildMmsConf(uint8_t type, const std::string& transaction_field, uint8_t version, uint8_t status,
                         const std::string& text, const std::string& message_id) {
  std::string out;
  out.push_back(static_cast<char>(0x8C));
  out.push_back(static_cast<char>(type));
  // The field brings its own code, 0x98, so none is written here. Type, transaction id and version
  // must stay first and in this order, as MMS encapsulation requires.
  out += transaction_field;
  out.push_back(static_cast<char>(0x8D));
  // Version and status are written as given, so the caller passes encoded octets, such as 0x90 for
  // version 1.0.
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(0x92));
  out.push_back(static_cast<char>(status));
  // The text wins: a confirmation carrying one has no Message-ID, even when both are passed.
  if (!text.empty()) {
    out.push_back(static_cast<char>(0x93));
    PutText(&out, text);
  } else if (!message_id.empty()) {
    out.push_back(static_cast<char>(0x8B));
    PutText(&out, message_id);
  }
  return out;
}

std::string MmsStoreName(unsigned year, unsigned month, unsigned day, unsigned hour, uint32_t number) {
  char name[64];
  // The remainders hold each part to its width, so the name has 20 characters for any input. The
  // number 255 becomes "000000FF".
  std::snprintf(name, sizeof name, "%04u%02u%02u/%02u/%08X", year % 10000, month % 100, day % 100, hour % 100,
                number);
  return name;
}
